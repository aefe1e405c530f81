#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Small text helpers shared by caption assembly and the profanity filter.
// Every whitespace and line-boundary character lies in the Basic Multilingual
// Plane, so they work on UTF-16 units without ever splitting a surrogate pair.
namespace captions {

// Unicode whitespace: the space separators, the line and paragraph separators
// and the control characters TAB, LF, VT, FF, CR, FS, GS, RS, US and NEL.
bool is_whitespace(QChar c);

// The eleven ASCII characters that end a word in the transcript: space, line
// feed, tab, . , ! ? ; : " and '.
bool is_word_separator(QChar c);

// Line ends of the user blocklist file: LF, CR, VT, FF, FS, GS, RS, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR (CR LF yields an empty line between).
bool is_line_boundary(QChar c);

// The text without whitespace (as above) at either end.
QString trimmed(QStringView text);

// The whitespace run that ends `text` (empty when it ends otherwise).
QStringView trailing_whitespace(QStringView text);

// Characters as code points: a surrogate pair counts once.
qsizetype code_point_count(QStringView text);

} // namespace captions
