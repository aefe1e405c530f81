/*
 * Feeds UiTiming invented time points instead of sleeping, then parses its JSON report, so the
 * expected figures are exact.
 */
#include "ui/ui_timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

TEST(UiTiming, TickLatenessIsTakenAgainstTheScheduledTime)
{
    UiTiming timing{QString()};
    const auto t0 = UiTiming::Clock::time_point{} + 1s;
    // A tick that fires early counts as on time; one without a schedule
    // (the untimed first tick) is not a sample.
    timing.tick_started(t0);
    // Lateness is the second value minus the first, floored at zero: 0, 0 (from -2), 12 and 180
    // ms. The p50 is therefore 0, not the 6 that averaging the middle two would give.
    const std::pair<int, std::chrono::milliseconds> fired[]
        = {{50, 50ms}, {50, 48ms}, {50, 62ms}, {50, 230ms}};
    auto now = t0;
    for (const auto& [interval, after] : fired) {
        timing.tick_scheduled(interval, now);
        now += after;
        timing.tick_started(now);
    }
    timing.caption_shown(now);

    const auto out = nlohmann::json::parse(timing.to_json());
    const auto& lateness = out["tick_lateness_ms"];
    EXPECT_EQ(lateness["count"], 4);
    EXPECT_FLOAT_EQ(lateness["p50"].get<float>(), 0.0F);
    EXPECT_FLOAT_EQ(lateness["max"].get<float>(), 180.0F);
    EXPECT_FLOAT_EQ(lateness["p99"].get<float>(), 180.0F);
    // The two on-time ticks are left out; element 1 of an entry is its lateness.
    ASSERT_EQ(out["slow_ticks"].size(), 2U);
    EXPECT_FLOAT_EQ(out["slow_ticks"][0][1].get<float>(), 12.0F);
    EXPECT_FLOAT_EQ(out["slow_ticks"][1][1].get<float>(), 180.0F);
    EXPECT_EQ(out["caption_shown_ns"].size(), 1U);
}
