/*
 * Keeps the parsed glossary in step with its file and compiles it per language on demand. A
 * watcher signal leads to reload(), which reads and parses in a worker, and take() then swaps in
 * the result, empties the compiled glossaries and emits changed(). After that, for_language()
 * compiles on the spot, while ready_for() leaves it to a worker and announces the result with
 * compiled().
 */
#include "captions/glossary_file.h"

#include "captions/blocklist_file.h"
#include "captions/captions_log.h"

#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

// What a read of the file found, made off the UI thread.
struct GlossaryFile::Read {
    // Orders overlapping reads, which may finish in another order than they were started.
    long long number = 0;
    QByteArray bytes;
    QString problem;
    bool utf8 = true;
    std::shared_ptr<const captions::GlossaryText> text;
};

GlossaryFile::Read GlossaryFile::read_file(const QString& path, const QStringList& languages)
{
    GlossaryFile::Read read;
    QFile file(path);
    if (!file.exists()) {
        // No file, no glossary.
    } else if (file.size() > MAX_BYTES) {
        read.problem = QStringLiteral("Glossary: the file is larger than 1 MB and is not used");
    } else if (!file.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("Glossary: the file cannot be read (%1)").arg(file.errorString());
    } else {
        read.bytes = file.read(MAX_BYTES + 1);
    }
    // Set even when the file is missing, too large or unreadable, so take() can use the text
    // without a null check.
    auto text = std::make_shared<captions::GlossaryText>();
    if (read.problem.isEmpty()) {
        if (const std::optional<QString> decoded = captions::decode_blocklist_text(read.bytes))
            *text = captions::parse_glossary(*decoded, languages);
        else
            read.utf8 = false;
    }
    read.text = std::move(text);
    return read;
}

GlossaryFile::GlossaryFile(QString path, QStringList languages, QObject* parent)
    : QObject(parent)
    , path_(std::move(path))
    , languages_(std::move(languages))
    , text_(std::make_shared<captions::GlossaryText>())
{
    // The folder too: an editor that saves by replacing the file ends the
    // watch on the old one, and a file made later has no watch yet.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &GlossaryFile::reload);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &GlossaryFile::reload);
    reload();
}

GlossaryFile::GlossaryPtr GlossaryFile::for_language(const QString& language)
{
    const auto it = compiled_.find(language);
    if (it != compiled_.end())
        return it->second;
    // A null result is stored too, so a language without entries is not compiled again until the
    // text changes.
    return compiled_[language] = captions::make_glossary(*text_, language);
}

// Null means either no entries or not compiled yet; compiled() is the signal to ask again.
GlossaryFile::GlossaryPtr GlossaryFile::ready_for(const QString& language)
{
    const auto it = compiled_.find(language);
    if (it != compiled_.end())
        return it->second;
    if (compiling_.contains(language))
        return nullptr;
    compiling_ << language;
    workers_.call(
        this, [text = text_, language] { return captions::make_glossary(*text, language); },
        [this, text = text_, language](GlossaryPtr glossary) {
            // The language stays in `compiling_` here: take() has emptied that list, so a mark
            // found now belongs to a compile of the newer text. Holding `text` also keeps its
            // address from being reused, which makes comparing pointers enough.
            if (text != text_)
                return; // compiled from a text that has been replaced since
            compiling_.removeOne(language);
            compiled_[language] = std::move(glossary);
            emit compiled();
        });
    return nullptr;
}

void GlossaryFile::reload()
{
    // Watching comes before reading, so that a change made during the read starts another one.
    watch();
    const long long number = ++reads_started_;
    workers_.call(
        this,
        [path = path_, languages = languages_, number] {
            Read read = read_file(path, languages);
            read.number = number;
            return read;
        },
        [this](Read read) { take(std::move(read)); });
}

void GlossaryFile::take(Read read)
{
    // If read 5 comes in before read 4, read 4 is dropped instead of bringing back older contents.
    if (read.number < read_taken_)
        return;
    read_taken_ = read.number;
    // Unchanged (a change elsewhere in the folder); no file reads as empty.
    if (read.bytes == bytes_ && read.problem == read_problem_)
        return;
    bytes_ = read.bytes;
    // This is the read's own problem, not the note shown: a note about skipped lines would never
    // equal it, and each read of such a file would count as a change.
    read_problem_ = read.problem;
    QString problem = read.problem;
    if (problem.isEmpty()) {
        if (read.utf8)
            problem = captions::glossary_skipped_note(read.text->skipped_lines);
        else
            problem = QStringLiteral("Glossary: the file is not UTF-8 text and is not used");
    }
    // A file that has become unusable brings an empty text, so its earlier entries stop applying.
    // Glossaries compiled from the old text go with it, and changed() comes last, when text and
    // note agree.
    text_ = std::move(read.text);
    compiled_.clear();
    compiling_.clear();
    qCDebug(captions_log) << "glossary:" << text_->entries.size() << "entries," << text_->skipped_lines.size()
                          << "lines skipped";
    note_ = problem;
    emit changed();
}

void GlossaryFile::watch()
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    if (QFileInfo::exists(path_) && !watcher_.files().contains(path_))
        watcher_.addPath(path_);
}
