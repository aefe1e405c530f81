#pragma once

#include <QString>

#include <chrono>

// Timings, limits and operator-facing texts of caption assembly and the
// Clear/Show toggle, kept in one place.
namespace captions {

// The caption pump pages, ends and pushes the caption at this interval.
inline constexpr std::chrono::milliseconds CAPTION_PUMP_INTERVAL{500};
// A caption ends when more than this many seconds pass without transcript text.
inline constexpr double SILENCE_BREAK_SECONDS = 2.5;
// A paging cut looks for a space among the last this-many positions before the limit.
inline constexpr int PAGING_SPACE_WINDOW = 30;

// Replaces each character of a blocked word.
inline constexpr char16_t CENSOR_STAR = u'\u2731';

inline const QString BUTTON_CLEAR = QStringLiteral("✕ Clear");
inline const QString BUTTON_SHOW = QStringLiteral("▷ Show");
inline const QString STATUS_CAPTIONS_HIDDEN
    = QStringLiteral("Captions hidden — press ▷ Show to bring them back");

} // namespace captions
