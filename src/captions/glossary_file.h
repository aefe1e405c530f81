#pragma once

#include "captions/glossary.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The glossary file as the captions use it: read at the start and again
// whenever it changes on disk, so that a correction saved in an editor
// during a run applies from the next words on. UI thread.
class GlossaryFile : public QObject {
    Q_OBJECT
public:
    // A bigger file is not a glossary anyone typed; it is not read.
    static constexpr qint64 MAX_BYTES = 1 << 20;

    // `languages` are the names a line may give.
    GlossaryFile(QString path, QStringList languages, QObject* parent = nullptr);

    // The compiled entries of `language`; null when it has none.
    std::shared_ptr<const captions::Glossary> for_language(const QString& language) const;
    // What the status line should say of the file: skipped lines, or why it
    // is not used; empty when all is well or there is no file.
    const QString& note() const { return note_; }
    const QString& path() const { return path_; }

    // Reads the file again; emits changed() when what it says has changed.
    void reload();

Q_SIGNALS:
    void changed();

private:
    void watch();

    QString path_;
    QStringList languages_;
    QFileSystemWatcher watcher_;
    QByteArray bytes_;
    QString read_problem_; // why the bytes could not be read
    captions::GlossaryText text_;
    QString note_;
};
