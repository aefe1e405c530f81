#pragma once

#include <QLatin1StringView>

#include <algorithm>

// How the input level bar moves on screen (the widget is ui/level_meter.h,
// the level outside runs comes from audio/idle_meter.h). One 80 ms frame of
// the bar: a rise shows at once, a fall loses a quarter per frame.
struct MeterFrame {
    double shown;
    int width_px;
    QLatin1StringView colour;
};

inline constexpr int METER_WIDTH = 110;
inline constexpr int METER_HEIGHT = 12;
inline constexpr int METER_INTERVAL_MS = 80;

inline MeterFrame meter_frame(double previous_shown, double level)
{
    const double shown = std::max(level, previous_shown * 0.75);
    const int width = static_cast<int>(shown * METER_WIDTH);
    const QLatin1StringView colour = shown < 0.75 ? QLatin1StringView("#22c55e")
        : shown < 0.92                            ? QLatin1StringView("#f59e0b")
                                                  : QLatin1StringView("#ef4444");
    return {shown, width, colour};
}
