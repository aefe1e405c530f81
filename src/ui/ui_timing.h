#pragma once

#include "ui/stall_sampler.h"

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// How responsive the UI thread is, measured on request: when the environment
// variable DEVIDAZ_UI_TIMING names a file, the lateness of the level meter's
// tick, the UI thread's one timer that always runs (a blocked UI thread makes
// it late), and the moments captions reach the main window are recorded, and
// written to that file as JSON at quit. Off, it costs nothing: the
// application holds no instance. Made from the environment, it also samples
// the UI thread's stack while a tick is overdue, to show what held it up.
class UiTiming {
public:
    using Clock = std::chrono::steady_clock;

    // An instance when DEVIDAZ_UI_TIMING is set, else null.
    static std::unique_ptr<UiTiming> from_environment();
    explicit UiTiming(QString path);

    // The timer was started to fire after interval_ms.
    void tick_scheduled(int interval_ms, Clock::time_point now = Clock::now());
    // The timer fired.
    void tick_started(Clock::time_point now = Clock::now());
    // Caption text was appended to the main window.
    void caption_shown(Clock::time_point now = Clock::now());

    // {"tick_lateness_ms": {"count", "p50", "p99", "max"}, "slow_ticks":
    // [[t_ns, ms], …] (those over 10 ms), "caption_shown_ns": [t_ns, …],
    // "stall_samples": [[frame, …], …]}, times on the monotonic clock.
    std::string to_json() const;
    bool write() const;

private:
    QString path_;
    Clock::time_point due_{};
    bool scheduled_ = false;
    std::vector<float> lateness_ms_;
    std::vector<std::pair<long long, float>> slow_ticks_;
    std::vector<long long> caption_shown_ns_;
    std::unique_ptr<StallSampler> sampler_; // made on the UI thread; only from the environment
};
