#pragma once

#include "audio/playback_item.h"
#include "base/threads/abandonable_worker.h"
#include "base/ui_message.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class Config;
struct RunFlags;

// Plays the model's translated speech: the playback queue `audio_out_queue`,
// kept for the application's life, and the playback threads that drain it,
// one per run with spoken output.
//
// Each thread serves one run generation. Starting playback for a new run
// retires any older thread at once: it takes no further element (it may
// finish the write it is in), so it can neither steal the new run's speech
// nor be taken for the new run's thread; the new thread skips elements and
// end markers of other runs.
//
// All threads are owned here. The destructor stops them: a write is cut
// short within about 50 ms; a thread held longer inside a library call is
// let go after THREAD_EXIT_WAIT and ends by itself without touching the
// referenced objects again. The referenced objects must outlive the
// AudioPlayback.
class AudioPlayback {
public:
    // Most elements left waiting before an append; the newest 61 survive.
    static constexpr std::size_t PLAYBACK_CAP = 60;

    struct Timing {
        // How long an idle thread waits for an element before it tests the
        // run flag again.
        std::chrono::milliseconds wait{200};
    };

    AudioPlayback(const RunFlags& flags, const Config& config, UiQueue& text_queue);
    AudioPlayback(const RunFlags& flags, const Config& config, UiQueue& text_queue, Timing timing);
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    // UI thread, at the start of run `gen` with spoken output on, after the
    // run flag is set and `gen` is the current run generation. Does nothing
    // when a thread for `gen` is alive; otherwise retires older threads,
    // flushes the queue (speech and markers of earlier runs) and starts a
    // thread that reads `audio_out_device` now.
    void start_audio_output(long long gen);

    // Any thread (the response receiver): appends speech of run `gen` at
    // `rate` Hz, first dropping the oldest elements while more than
    // PLAYBACK_CAP wait. Never blocks for long.
    void push(long long gen, QByteArray pcm, int rate);

    // Any thread (an interruption, Clear/Show): drops every waiting element.
    // A write in progress plays to its end.
    void flush();

    // UI thread, at every Stop: the end marker for the current run
    // generation, whether or not a run or a thread exists.
    void push_end_marker();

    // Any thread: elements waiting in the queue.
    std::size_t waiting() const;
    // UI thread: playback threads that have not ended yet (a retired thread
    // counts until it has finished its last write).
    int live_threads() const;
    // UI thread: threads that will still take elements (0 or 1).
    int serving_threads() const;
    // Any thread: output streams opened so far, by every playback thread.
    int streams_opened() const;

private:
    struct State;

    struct Worker {
        long long gen = 0;
        AbandonableWorker thread; // lent: the run flags and the UI message queue
    };

    // The output the settings ask for, resolved by the thread that opens it.
    struct SavedOutput {
        QString name;
        std::optional<long long> index;
    };

    static void _audio_output_worker(std::stop_token stop, State& state, AbandonableWorker::Loan& loan,
        long long gen, const SavedOutput& saved);
    void reap_finished();

    const Config& config_;
    std::shared_ptr<State> state_;
    std::vector<Worker> workers_; // UI thread
};
