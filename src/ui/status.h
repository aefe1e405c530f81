#pragma once

#include <QString>

// The status line's derivation rules and the caption area's limits.

struct StatusView {
    QString text; // what the status line shows
    QString dot_colour; // fill of the status dot
};

// The dot colour comes from the first code point; the four circle indicators
// are dropped from the shown text (with the whitespace after them).
StatusView derive_status(const QString& status);

// The caption area holds at most this many characters before a trim...
inline constexpr int CAPTION_AREA_LIMIT = 800;
// ...which keeps exactly the newest this many.
inline constexpr int CAPTION_AREA_KEEP = 499;
