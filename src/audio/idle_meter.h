#pragma once

#include "base/threads/abandonable_worker.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

class Config;
struct RunFlags;

// The idle meter: outside runs it captures from the input device by itself
// and keeps `audio_level` current, so the operator sees the signal before
// pressing Start. During a run it holds no stream (the run's audio sender
// writes the level then), nor while a device list is read (the library reads
// the devices anew only when no instance is held). Without a stream it shows
// 0.0.
//
// The thread starts in the constructor. The destructor stops it: normally
// it ends within one chunk (64 ms); one held longer in a blocking library
// call is let go after THREAD_EXIT_WAIT and ends by itself without touching
// the referenced objects again. The referenced objects must outlive the
// IdleMeter. Construct and destroy on one thread (the UI thread).
class IdleMeter {
public:
    // The loop's waits; tests shorten them.
    struct Timing {
        // Poll of the run flag while a run is active.
        std::chrono::milliseconds run_poll{400};
        // Wait after finding no input device or failing to open it.
        std::chrono::milliseconds retry_open{3000};
        // Wait after a failed read before the device is resolved anew.
        std::chrono::milliseconds retry_read{1000};
        // Poll while a device list waits for the library to be let go.
        std::chrono::milliseconds rescan_poll{20};
    };

    IdleMeter(const RunFlags& flags, const std::atomic<double>& mic_gain, std::atomic<double>& audio_level,
        const Config& config);
    IdleMeter(const RunFlags& flags, const std::atomic<double>& mic_gain, std::atomic<double>& audio_level,
        const Config& config, Timing timing);
    ~IdleMeter() = default; // the worker's own bounded wait
    IdleMeter(const IdleMeter&) = delete;
    IdleMeter& operator=(const IdleMeter&) = delete;

    // Any thread: whether the meter holds an open input stream right now.
    bool capturing() const;
    // Any thread: whether a chunk clipped after the gain since the last call.
    bool take_clipped();
    // Any thread: streams opened so far.
    int opens() const;

private:
    struct State;
    static void _idle_meter_worker(std::stop_token stop, State& state, AbandonableWorker::Loan& loan);

    std::shared_ptr<State> state_;
    AbandonableWorker thread_; // lent: the referenced objects
};
