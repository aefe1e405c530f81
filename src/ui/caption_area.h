#pragma once

// The caption area's limits.

// The caption area holds at most this many characters before a trim...
inline constexpr int CAPTION_AREA_LIMIT = 800;
// ...which keeps exactly the newest this many.
inline constexpr int CAPTION_AREA_KEEP = 499;
