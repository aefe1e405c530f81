#include "dialogs/blocklist_text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace dialogs {

BlocklistDisk read_blocklist_text(const QString& path)
{
    BlocklistDisk disk;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return disk;
    disk.modified = QFileInfo(path).lastModified();
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        disk.text = std::move(text);
    return disk;
}

QByteArray blocklist_bytes(const QString& box_text)
{
    const QString trimmed = box_text.trimmed();
    if (trimmed.isEmpty())
        return {};
#ifdef Q_OS_WIN
    const QByteArray line_end("\r\n");
#else
    const QByteArray line_end("\n");
#endif
    return trimmed.toUtf8() + line_end;
}

std::optional<QString> write_blocklist_text(const QString& path, const QString& box_text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = blocklist_bytes(box_text);
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void BlocklistSync::settled(const QString& disk_text, const QString& box_text)
{
    disk_seen_ = disk_text;
    box_seen_ = box_text;
    box_edited_at_ = QDateTime();
}

BlocklistSync::Action BlocklistSync::decide(const BlocklistDisk& disk, const QString& box_text)
{
    if (disk.text == disk_seen_)
        return Action::keep_box;
    const bool box_changed = box_text != box_seen_;
    const bool file_newer
        = !box_edited_at_.isValid() || (disk.modified.isValid() && disk.modified > box_edited_at_);
    if (!box_changed || file_newer)
        return Action::refresh_box;
    disk_seen_ = disk.text;
    return Action::keep_box;
}

} // namespace dialogs
