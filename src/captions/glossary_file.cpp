#include "captions/glossary_file.h"

#include "captions/blocklist_file.h"
#include "captions/captions_log.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

GlossaryFile::GlossaryFile(QString path, QStringList languages, QObject* parent)
    : QObject(parent)
    , path_(std::move(path))
    , languages_(std::move(languages))
{
    // The folder too: an editor that saves by replacing the file ends the
    // watch on the old one, and a file made later has no watch yet.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &GlossaryFile::reload);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &GlossaryFile::reload);
    reload();
}

std::shared_ptr<const captions::Glossary> GlossaryFile::for_language(const QString& language) const
{
    return captions::make_glossary(text_, language);
}

void GlossaryFile::watch()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    if (QFileInfo::exists(path_) && !watcher_.files().contains(path_))
        watcher_.addPath(path_);
}

void GlossaryFile::reload()
{
    watch();
    QFile file(path_);
    QByteArray bytes;
    QString problem;
    if (!file.exists()) {
        // No file, no glossary.
    } else if (file.size() > MAX_BYTES) {
        problem = QStringLiteral("Glossary: the file is larger than 1 MB and is not used");
    } else if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("Glossary: the file cannot be read (%1)").arg(file.errorString());
    } else {
        bytes = file.read(MAX_BYTES + 1);
    }
    // Unchanged (a change elsewhere in the folder); no file reads as empty.
    if (bytes == bytes_ && problem == read_problem_)
        return;
    bytes_ = bytes;
    read_problem_ = problem;
    text_ = {};
    if (problem.isEmpty()) {
        if (const std::optional<QString> decoded = captions::decode_blocklist_text(bytes)) {
            text_ = captions::parse_glossary(*decoded, languages_);
            problem = captions::glossary_skipped_note(text_.skipped_lines);
        } else {
            problem = QStringLiteral("Glossary: the file is not UTF-8 text and is not used");
        }
    }
    qCDebug(captions_log) << "glossary:" << text_.entries.size() << "entries," << text_.skipped_lines.size()
                          << "lines skipped";
    note_ = problem;
    emit changed();
}
