#pragma once

#include <QString>
#include <QStringList>

// Caption text for a CEA-608 decoder, as OBS's libcaption encodes it: the
// Basic North American characters, the 608 specials and the extended
// Spanish, French, Portuguese and German/Danish sets, 176 in all. Anything
// else is dropped by the encoder, so it is mapped here first. Pure; any thread.
namespace cea608 {

// Columns of a 608 row, and the bytes of UTF-8 text OBS keeps of one caption.
inline constexpr int COLUMNS = 32;
inline constexpr int ROWS = 2; // what a viewer reads at once
inline constexpr int MAX_CAPTION_BYTES = 128;

// Whether `c` has a 608 code.
bool in_set(char32_t c);

// `text` with every character in the set: typographic quotes, dashes and
// spaces as their plain forms, "…" as "...", letters with marks the set lacks
// as the base letter (ł as l, œ as oe), anything else dropped. Line breaks
// and tabs become spaces.
QString mapped(const QString& text);

// The text of one pop-on caption: the rows joined by "\n" (libcaption starts
// a row there and otherwise wraps at 32 columns), cut by whole words from the
// end while it is over MAX_CAPTION_BYTES of UTF-8. Rows are expected mapped.
QString caption_text(const QStringList& rows);

// Whether captions in the language of `code` (a translation code such as
// "es" or "pt-BR") can be shown in 608: its script is Latin. Others (Cyrillic,
// Greek, CJK, Arabic, Hebrew, Thai, Devanagari...) lose every letter.
bool language_fits(const QString& code);

} // namespace cea608
