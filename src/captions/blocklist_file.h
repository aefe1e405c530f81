#pragma once

#include <tl/expected.hpp>

#include <QString>
#include <QStringList>

#include <optional>

// The user blocklist file ~/.devidaz-azod-blocklist.txt: UTF-8 text without
// a byte-order mark, one entry per line. Its words apply in every caption
// language on top of the built-in list.
namespace captions {

// The file in the user's home directory, resolved at each call.
QString BLOCKLIST_FILE();

// A word list is a few thousand lines at most; a larger file (a wrong file
// chosen, a runaway script) would take seconds to compile at every start.
inline constexpr qint64 MAX_BLOCKLIST_BYTES = 5 * 1024 * 1024;

// The file's bytes; none when it is missing or unreadable, or larger than
// MAX_BLOCKLIST_BYTES (said in the log).
std::optional<QByteArray> read_blocklist_bytes(const QString& path);

// The file's bytes as text, or nothing when they are not valid UTF-8 (a
// sequence cut off at the end included). A leading BOM is skipped.
std::optional<QString> decode_blocklist_text(const QByteArray& bytes);

// The entries of the file at `path`: each line trimmed and lower-cased, blank
// lines and lines beginning with "#" skipped, duplicates collapsed, in file
// order. Every Unicode line boundary ends a line. A missing, unreadable or
// too large file, or one that is not valid UTF-8, gives no entries. Any thread.
QStringList read_blocklist_file(const QString& path);

// Writes `text` trimmed at both ends, followed by one line end when not
// empty (an empty text gives an empty file), with the platform's line end.
// The old file is replaced only once the new one is complete. Returns the
// system's reason on failure. Any thread; the settings dialog calls it on the
// UI thread.
tl::expected<void, QString> write_blocklist_file(const QString& path, const QString& text);

} // namespace captions
