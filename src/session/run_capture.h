#pragma once

#include "base/clock.h"
#include "base/threads/abandonable_worker.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

// The run's one input stream: opened at Start, kept across connections,
// closed at Stop, so a reconnection or a hand-over never waits for the
// device. A worker reads chunks back to back and hands each on with the time
// it was captured. A device that fails (a USB interface pulled out) is
// reopened with waits of 1, 2, 4, 8, 10 … s, found again by its name: its
// index may have changed. The callbacks run on the worker and must post to
// the session loop; none runs once the RunCapture is gone.
class RunCapture {
public:
    struct Events {
        std::function<void(QByteArray pcm, double captured_at)> on_chunk;
        // The device could not be opened or stopped giving audio.
        std::function<void(const QString& reason)> on_lost;
        // The device is open (at the start, and again after each loss).
        std::function<void(const QString& device_name)> on_opened;
    };

    static constexpr std::chrono::milliseconds FIRST_RETRY{1000};
    static constexpr std::chrono::milliseconds MAX_RETRY{10000};

    // `time_scale` scales the waits between attempts (tests).
    RunCapture(int device_index, Events events, WallClock clock = wall_seconds, double time_scale = 1.0);
    // Waits up to THREAD_EXIT_WAIT for the worker; one blocked in the device
    // longer is let go and closes the stream itself.
    ~RunCapture();
    RunCapture(const RunCapture&) = delete;
    RunCapture& operator=(const RunCapture&) = delete;

private:
    AbandonableWorker worker_; // lent: the callbacks
};
