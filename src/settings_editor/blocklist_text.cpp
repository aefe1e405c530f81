/*
 * Reads and writes the blocklist file for a text box, and decides which side gives way when the
 * two differ. settled records the texts both sides agreed on; decide compares the current ones
 * with that record.
 */
#include "settings_editor/blocklist_text.h"

#include "captions/blocklist_file.h"

#include <QFile>
#include <QFileInfo>

namespace settings_editor {

BlocklistDisk read_blocklist_text(const QString& path)
{
    BlocklistDisk disk;
    const QFileInfo info(path);
    if (!info.exists())
        return disk;
    disk.modified = info.lastModified();
    // The same reading and decoding as the filter's, so that the box shows
    // the file exactly when the filter uses it.
    const std::optional<QByteArray> bytes = captions::read_blocklist_bytes(path);
    std::optional<QString> text = bytes ? captions::decode_blocklist_text(*bytes) : std::nullopt;
    if (text)
        disk.text = std::move(*text);
    else
        disk.unusable = true;
    return disk;
}

tl::expected<void, QString> write_blocklist_text(const QString& path, const QString& box_text)
{
    return captions::write_blocklist_file(path, box_text);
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
    // Without an edit since settled the file wins. With both changed, a file saved at 10:05 beats
    // an edit at 10:03; equal times or a missing file keep the box.
    const bool file_newer
        = !box_edited_at_.isValid() || (disk.modified.isValid() && disk.modified > box_edited_at_);
    if (!box_changed || file_newer)
        return Action::refresh_box;
    // box_seen_ stays as it was, so the box still counts as changed when the file changes again.
    disk_seen_ = disk.text;
    return Action::keep_box;
}

} // namespace settings_editor
