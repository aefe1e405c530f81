/*
 * Points HOME at a temporary folder for an object's lifetime, with helpers that read and write
 * files there and report a file's permission bits.
 */
#include "support/temp_home.h"

#include <QFile>

#include <sys/stat.h>

TempHome::TempHome()
    : old_home_(qgetenv("HOME"))
{
    qputenv("HOME", dir_.path().toLocal8Bit());
}

TempHome::~TempHome()
{
    qputenv("HOME", old_home_);
}

void TempHome::write(const QString& name, const QByteArray& bytes) const
{
    QFile file(dir_.filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray TempHome::read(const QString& name) const
{
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

unsigned file_mode(const QString& path)
{
    struct stat info { };
    // Masked modes reach at most 0777, so ~0u cannot be mistaken for one.
    if (::stat(path.toLocal8Bit().constData(), &info) != 0)
        return ~0u;
    return info.st_mode & 0777u;
}
