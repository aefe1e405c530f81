#pragma once

#include <tl/expected.hpp>

#include <QDateTime>
#include <QString>

// The user blocklist file as the settings dialog's text box sees it: the
// whole file, comments included.
namespace settings_editor {

struct BlocklistDisk {
    QString text; // "" when missing, unreadable or not UTF-8
    QDateTime modified; // invalid when missing
    // The file is there but could not be read or is not UTF-8: its words are
    // the operator's, so nothing may be written over it.
    bool unusable = false;
};

// Reads the whole file as UTF-8. Any thread.
BlocklistDisk read_blocklist_text(const QString& path);

// Writes the box's text to the user blocklist file in the file's own form
// (trimmed, plus one line end when not empty), replacing the old file only
// once the new one is complete. Returns the system's reason on failure. Any thread.
tl::expected<void, QString> write_blocklist_text(const QString& path, const QString& box_text);

// Keeps the text box and the file from overwriting each other while the
// operator edits the file in an external editor. The rule: a side that
// changed wins over a side that did not; when both changed, the newer change
// wins (the file's modification time against the box's last edit).
class BlocklistSync {
public:
    enum class Action { keep_box, refresh_box };

    // The box was filled with (or the file written from) `disk_text`, and the
    // box now shows `box_text`.
    void settled(const QString& disk_text, const QString& box_text);
    // The operator typed into the box at `when`.
    void box_edited(const QDateTime& when) { box_edited_at_ = when; }

    // What to do with the file as it is now. After keep_box, the file's
    // current text counts as seen, so the same change is not weighed twice.
    Action decide(const BlocklistDisk& disk, const QString& box_text);

private:
    QString disk_seen_;
    QString box_seen_;
    QDateTime box_edited_at_;
};

} // namespace settings_editor
