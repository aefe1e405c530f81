#pragma once

#include "base/threads/worker_set.h"
#include "captions/glossary.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// The glossary file as the captions use it: read at the start and again
// whenever it changes on disk, so that a correction saved in an editor
// during a run applies from the next words on. The file is read and parsed,
// and each language's entries compiled, off the UI thread: a large file
// takes long enough to freeze the window. UI thread.
class GlossaryFile : public QObject {
    Q_OBJECT
public:
    using GlossaryPtr = std::shared_ptr<const captions::Glossary>;

    // A bigger file is not a glossary anyone typed; it is not read.
    static constexpr qint64 MAX_BYTES = 1 << 20;

    // `languages` are the names a line may give. The file is read at once,
    // off this thread: changed() tells when it has been.
    GlossaryFile(QString path, QStringList languages, QObject* parent = nullptr);

    // The compiled entries of `language`, null when it has none; compiled
    // on this thread unless kept from before.
    GlossaryPtr for_language(const QString& language);
    // The same when compiled before; else null for now, and the entries are
    // compiled off this thread, then compiled() is emitted.
    GlossaryPtr ready_for(const QString& language);

    // What the status line should say of the file: skipped lines, or why it
    // is not used; empty when all is well or there is no file.
    const QString& note() const { return note_; }
    const QString& path() const { return path_; }

    // Reads the file again (off this thread); emits changed() when what it
    // says has changed.
    void reload();

Q_SIGNALS:
    void changed();
    // Entries asked for with ready_for() are compiled.
    void compiled();

private:
    struct Read;
    // Any thread.
    static Read read_file(const QString& path, const QStringList& languages);
    void take(Read read);
    void watch();

    QString path_;
    QStringList languages_;
    QFileSystemWatcher watcher_;
    QByteArray bytes_;
    QString read_problem_; // why the bytes could not be read
    std::shared_ptr<const captions::GlossaryText> text_;
    std::map<QString, GlossaryPtr> compiled_; // of text_, by language
    QStringList compiling_; // of text_, asked for and not compiled yet
    QString note_;
    long long reads_started_ = 0;
    long long read_taken_ = 0; // the newest read taken in: older ones come too late
    WorkerSet workers_; // last: ends its threads while the fields above exist
};
