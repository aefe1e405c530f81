#include "audio/audio_playback.h"

#include "audio/audio_devices.h"
#include "audio/audio_streams.h"
#include "audio/find_device.h"
#include "audio/portaudio_session.h"
#include "base/concurrent_queue.h"
#include "base/run_flags.h"
#include "base/threads/thread_name.h"
#include "settings/config.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
const QString OUTPUT_ERROR = QStringLiteral("Audio output error: ");
// Writes go to the device in slices of this length so that shutting down
// never waits for a long piece of speech.
constexpr int SLICES_PER_SECOND = 20; // 50 ms

} // namespace

// The queue and what the threads share; it outlives the AudioPlayback while
// a thread that was let go still runs. The run flags and the UI message
// queue are lent to each thread through its loan.
struct AudioPlayback::State {
    State(const RunFlags& flags, UiQueue& text_queue, Timing timing)
        : flags(flags)
        , text_queue(text_queue)
        , timing(timing)
    {
    }

    const RunFlags& flags;
    UiQueue& text_queue;
    Timing timing;

    ConcurrentQueue<PlaybackItem> audio_out_queue;
    // Serialises taking from the queue with the hand-over to a new thread.
    std::mutex consumer_mutex;
    long long consumer_gen = -1; // guarded by consumer_mutex
    // Wakes waiting threads when an element arrives.
    std::mutex wake_mutex;
    std::condition_variable_any wake;
    std::atomic<bool> shutting_down{false};
    std::atomic<int> streams_opened{0};

    void notify()
    {
        {
            // Taking the lock orders the notify after a waiter's check.
            std::lock_guard lock(wake_mutex);
        }
        wake.notify_all();
    }

    // Waits up to the timing's wait for an element; nothing once `stop` is
    // requested or another generation has taken over.
    std::optional<PlaybackItem> take(std::stop_token stop, long long gen)
    {
        {
            std::unique_lock lock(wake_mutex);
            wake.wait_for(lock, stop, timing.wait, [this] { return audio_out_queue.size() > 0; });
        }
        std::lock_guard lock(consumer_mutex);
        if (stop.stop_requested() || consumer_gen != gen)
            return std::nullopt;
        return audio_out_queue.try_pop();
    }
};

AudioPlayback::AudioPlayback(const RunFlags& flags, const Config& config, UiQueue& text_queue)
    : AudioPlayback(flags, config, text_queue, Timing{})
{
}

AudioPlayback::AudioPlayback(const RunFlags& flags, const Config& config, UiQueue& text_queue, Timing timing)
    : config_(config)
    , state_(std::make_shared<State>(flags, text_queue, timing))
{
}

AudioPlayback::~AudioPlayback()
{
    state_->shutting_down = true;
    for (Worker& worker : workers_)
        worker.thread.request_stop();
    // One wait for them all.
    const auto deadline = std::chrono::steady_clock::now() + THREAD_EXIT_WAIT;
    for (Worker& worker : workers_)
        worker.thread.finish(deadline);
}

void AudioPlayback::start_audio_output(long long gen)
{
    reap_finished();
    const bool serving = std::any_of(workers_.begin(), workers_.end(),
        [gen](const Worker& w) { return w.gen == gen && !w.thread.done() && !w.thread.stop_requested(); });
    if (serving)
        return;
    {
        // From here on no older thread takes an element.
        std::lock_guard lock(state_->consumer_mutex);
        state_->consumer_gen = gen;
    }
    for (Worker& worker : workers_)
        worker.thread.request_stop();
    flush();

    // `audio_out_name`, else `audio_out_device` (an integer index); neither:
    // the system's default output.
    SavedOutput saved{settings::audio_out_name(config_), settings::audio_out_device(config_)};
    workers_.push_back(Worker{gen,
        AbandonableWorker([state = state_, gen, saved = std::move(saved)](
                              std::stop_token stop, AbandonableWorker::Loan& loan) {
            _audio_output_worker(std::move(stop), *state, loan, gen, saved);
        })});
}

void AudioPlayback::push(long long gen, QByteArray pcm, int rate)
{
    state_->audio_out_queue.drop_oldest_while_more_than(PLAYBACK_CAP);
    state_->audio_out_queue.push(PlaybackItem{std::move(pcm), rate, gen, false});
    state_->notify();
}

void AudioPlayback::flush()
{
    state_->audio_out_queue.clear();
}

void AudioPlayback::push_end_marker()
{
    state_->audio_out_queue.push(PlaybackItem::end_marker(state_->flags.run_gen.load()));
    state_->notify();
}

std::size_t AudioPlayback::waiting() const
{
    return state_->audio_out_queue.size();
}

int AudioPlayback::streams_opened() const
{
    return state_->streams_opened.load();
}

int AudioPlayback::live_threads() const
{
    return static_cast<int>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.thread.done(); }));
}

int AudioPlayback::serving_threads() const
{
    return static_cast<int>(std::count_if(workers_.begin(), workers_.end(),
        [](const Worker& w) { return !w.thread.done() && !w.thread.stop_requested(); }));
}

void AudioPlayback::reap_finished()
{
    // A finished thread is joined at once as its worker goes.
    std::erase_if(workers_, [](const Worker& w) { return w.thread.done(); });
}

void AudioPlayback::_audio_output_worker(std::stop_token stop, State& state, AbandonableWorker::Loan& loan,
    long long gen, const SavedOutput& saved)
{
    name_this_thread("playback");
    // A retired or shut-down thread has nothing left to tell the operator.
    auto report = [&](const QString& error) {
        loan.with_lent([&] {
            if (!stop.stop_requested())
                state.text_queue.push(ui_message::Status{OUTPUT_ERROR + error});
        });
    };
    auto run_active = [&] {
        bool running = false;
        loan.with_lent([&] { running = state.flags.is_running.load(); });
        return running;
    };

    const PortAudioSession session;
    if (!session.ok()) {
        report(session.error_text());
        return;
    }
    // A saved speaker that is not there is said beside the status until the
    // next start; the system's default output stands in.
    std::optional<int> device_index;
    if (!saved.name.isEmpty() || saved.index) {
        const auto devices = read_audio_devices();
        if (!devices) {
            report(devices.error());
            return;
        }
        const OutputChoice choice
            = resolve_output_device(devices->outputs(), saved.name, saved.index, devices->default_output);
        device_index = choice.index;
        if (const QString note = choice.substitution_note(); !note.isEmpty()) {
            loan.with_lent([&] {
                if (!stop.stop_requested())
                    state.text_queue.push(ui_message::Note{
                        QString(ui_message::NOTE_OUTPUT_DEVICE), QStringLiteral("🟡 ") + note});
            });
        }
    }
    // Opened at the first item, at the rate the service actually sends.
    std::unique_ptr<OutputStream> stream;
    while (!stop.stop_requested() && run_active()) {
        std::optional<PlaybackItem> item = state.take(stop, gen);
        if (!item || item->gen != gen)
            continue;
        if (item->end)
            break;
        if (!stream || stream->rate() != item->rate) {
            if (stream) {
                if (auto played = stream->play_out(); !played) {
                    report(played.error());
                    break;
                }
            }
            stream.reset();
            auto opened = OutputStream::open(device_index, item->rate);
            if (!opened) {
                report(opened.error());
                break;
            }
            stream = std::make_unique<OutputStream>(std::move(*opened));
            ++state.streams_opened;
        }
        // The write blocks until the device has taken the samples, which
        // paces this thread at the speed of playback.
        const qsizetype slice_bytes = std::max(1, item->rate / SLICES_PER_SECOND) * 2;
        tl::expected<void, QString> written;
        for (qsizetype at = 0; at < item->pcm.size() && written && !state.shutting_down.load();
             at += slice_bytes) {
            const qsizetype length = std::min(slice_bytes, item->pcm.size() - at);
            written = stream->write(QByteArray::fromRawData(item->pcm.constData() + at, length));
        }
        if (!written) {
            report(written.error());
            break;
        }
    }
    // A stop silences the voice at once.
    if (stream && (stop.stop_requested() || state.shutting_down.load()))
        stream->discard();
    // Stops and closes the stream; the session then releases the library.
    stream.reset();
}
