#include "session/run_capture.h"

#include "audio/audio_devices.h"
#include "audio/audio_streams.h"
#include "audio/portaudio_session.h"
#include "base/threads/stoppable_wait.h"
#include "base/threads/thread_name.h"
#include "session/session_log.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

// The device the run opened first, by the name it had then; the same index
// when the list does not name it (or cannot be read). Called with the
// library held, so the stream that follows opens without a second start.
int find_again(int device_index, const QString& name)
{
    if (name.isEmpty())
        return device_index;
    const auto list = read_audio_devices();
    if (!list)
        return device_index;
    for (const AudioDevice& device : list->inputs()) {
        if (device.name == name)
            return device.index;
    }
    return device_index;
}

// While a stream holds the library.
QString device_name(int device_index)
{
    const auto list = read_audio_devices();
    if (!list)
        return {};
    for (const AudioDevice& device : list->devices) {
        if (device.index == device_index)
            return device.name;
    }
    return {};
}

void capture(std::stop_token stop, AbandonableWorker::Loan& loan, int device_index,
    const RunCapture::Events& events, const WallClock& clock, double time_scale)
{
    name_this_thread("capture");
    QString name; // of the device as first opened
    auto retry = RunCapture::FIRST_RETRY;
    auto wait = [&] {
        const auto scaled = std::chrono::milliseconds(std::lround(double(retry.count()) * time_scale));
        retry = std::min(retry * 2, RunCapture::MAX_RETRY);
        return sleep_unless_stopped(stop, scaled);
    };
    bool first = true;
    while (!stop.stop_requested()) {
        // One start of the library per attempt: it reads the devices anew
        // (a replugged interface shows up) unless the voice's stream holds it.
        const PortAudioSession library;
        const int index = first || !library.ok() ? device_index : find_again(device_index, name);
        auto stream = InputStream::open(index);
        if (!stream) {
            loan.with_lent([&] { events.on_lost(stream.error()); });
            if (!wait())
                break;
            continue;
        }
        if (first)
            name = device_name(index);
        first = false;
        retry = RunCapture::FIRST_RETRY;
        loan.with_lent([&] { events.on_opened(name); });
        while (!stop.stop_requested()) {
            auto chunk = stream->read_chunk();
            if (!chunk) {
                loan.with_lent([&] { events.on_lost(chunk.error()); });
                break;
            }
            const double captured_at = clock();
            loan.with_lent([&] { events.on_chunk(std::move(*chunk), captured_at); });
        }
        // The stream closes before the wait, so the device is free to come back.
        stream = tl::unexpected(QString());
        if (stop.stop_requested() || !wait())
            break;
    }
}

} // namespace

RunCapture::RunCapture(int device_index, Events events, WallClock clock, double time_scale)
    : worker_([device_index, events = std::move(events), clock = std::move(clock), time_scale](
                  std::stop_token stop, AbandonableWorker::Loan& loan) {
        capture(std::move(stop), loan, device_index, events, clock, time_scale);
    })
{
}

RunCapture::~RunCapture() = default; // the worker's own bounded wait
