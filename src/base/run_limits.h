#pragma once

// A run translates into its primary language and at most this many more,
// each a live session of its own; every output that shows several languages
// has a lane for each.
inline constexpr int MAX_EXTRA_LANGUAGES = 4;
inline constexpr int MAX_RUN_LANGUAGES = 1 + MAX_EXTRA_LANGUAGES;
