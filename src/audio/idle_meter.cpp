#include "audio/idle_meter.h"

#include "audio/audio_level.h"
#include "audio/audio_streams.h"
#include "audio/find_device.h"
#include "audio/portaudio_session.h"
#include "base/run_flags.h"
#include "base/threads/stoppable_wait.h"
#include "base/threads/thread_name.h"
#include "settings/config.h"

#include <optional>

// Everything the thread uses; it outlives the IdleMeter when the thread is
// let go. The referenced objects are lent: touched only through the loan.
struct IdleMeter::State {
    State(const RunFlags& flags, const std::atomic<double>& mic_gain, std::atomic<double>& audio_level,
        const Config& config, Timing timing)
        : flags(flags)
        , mic_gain(mic_gain)
        , audio_level(audio_level)
        , config(config)
        , timing(timing)
    {
    }

    const RunFlags& flags;
    const std::atomic<double>& mic_gain;
    std::atomic<double>& audio_level;
    const Config& config;
    Timing timing;
    std::atomic<bool> capturing{false};
    std::atomic<int> opens{0};
    std::atomic<bool> clipped{false};
};

IdleMeter::IdleMeter(const RunFlags& flags, const std::atomic<double>& mic_gain,
    std::atomic<double>& audio_level, const Config& config)
    : IdleMeter(flags, mic_gain, audio_level, config, Timing{})
{
}

IdleMeter::IdleMeter(const RunFlags& flags, const std::atomic<double>& mic_gain,
    std::atomic<double>& audio_level, const Config& config, Timing timing)
    : state_(std::make_shared<State>(flags, mic_gain, audio_level, config, timing))
    , thread_([state = state_](std::stop_token stop, AbandonableWorker::Loan& loan) {
        _idle_meter_worker(std::move(stop), *state, loan);
    })
{
}

bool IdleMeter::capturing() const
{
    return state_->capturing.load();
}

bool IdleMeter::take_clipped()
{
    return state_->clipped.exchange(false);
}

int IdleMeter::opens() const
{
    return state_->opens.load();
}

void IdleMeter::_idle_meter_worker(std::stop_token stop, State& state, AbandonableWorker::Loan& loan)
{
    name_this_thread("idle-meter");
    std::unique_ptr<InputStream> stream;
    auto drop_stream = [&] {
        // Closes the stream and releases its library instance.
        stream.reset();
        state.capturing = false;
    };
    // A revoked loan reads as a run in progress: the loop then holds no
    // stream and only waits for the stop.
    auto run_active = [&] {
        bool running = true;
        loan.with_lent([&] { running = state.flags.is_running.load(); });
        return running;
    };
    // Without a stream the meter must not keep showing the last level it
    // read: the operator would take a frozen bar for a live signal.
    auto show_silence = [&] {
        loan.with_lent([&] {
            if (!state.flags.is_running.load())
                state.audio_level = 0.0;
        });
    };

    while (!stop.stop_requested()) {
        if (run_active()) {
            drop_stream();
            sleep_unless_stopped(stop, state.timing.run_poll);
            continue;
        }
        // A device list wants the library to read the devices anew, which it
        // does only once no instance is held: let go until the list is read.
        if (PortAudioSession::rescan_wanted()) {
            drop_stream();
            sleep_unless_stopped(stop, state.timing.rescan_poll);
            continue;
        }
        if (!stream) {
            // The settings as they are now; the listing takes a while.
            std::optional<Config> saved;
            loan.with_lent([&] { saved.emplace(*state.config.snapshot()); });
            const auto list = saved ? list_audio_devices() : tl::unexpected(QString());
            const std::optional<int> device
                = list ? choose_input_device(list->inputs(), *saved) : std::nullopt;
            if (!device) {
                show_silence();
                sleep_unless_stopped(stop, state.timing.retry_open);
                continue;
            }
            auto opened = InputStream::open(*device, PortAudioSession::OnRescan::release);
            if (!opened) {
                show_silence();
                sleep_unless_stopped(stop, state.timing.retry_open);
                continue;
            }
            stream = std::make_unique<InputStream>(std::move(*opened));
            state.capturing = true;
            ++state.opens;
        }
        // The blocking read paces the loop: one pass per 64 ms chunk.
        auto chunk = stream->read_chunk();
        if (!chunk) {
            drop_stream();
            show_silence();
            sleep_unless_stopped(stop, state.timing.retry_read);
            continue;
        }
        loan.with_lent([&] {
            if (!stop.stop_requested()) {
                bool clipped = false;
                state.audio_level = chunk_level(apply_gain(*chunk, state.mic_gain.load(), &clipped));
                if (clipped)
                    state.clipped = true;
            }
        });
    }
    drop_stream();
}
