#pragma once

#include "base/concurrent_queue.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <type_traits>
#include <variant>

// What worker threads tell the UI thread. The drain shows each kind its own
// way; the texts inside are shown as they are.
namespace ui_message {

// Caption text, appended to the caption area (unless captions are hidden).
struct Caption {
    QString text;
    int lane = 0; // the language it is in: 0 the primary, then a run's further ones
    bool operator==(const Caption&) const = default;
};
// Something the run survives, or a passing state: an amber status.
struct Status {
    QString text;
    bool operator==(const Status&) const = default;
};
// Something that ended or broke a run: a red status.
struct Error {
    QString text;
    bool operator==(const Error&) const = default;
};
// The current run is live: the running status, green.
struct Ready {
    bool operator==(const Ready&) const = default;
};

// How one language of a run is connected, for readers that need it as data
// (show control) rather than as the status text.
enum class LinkState { Off, Connecting, Live, Reconnecting, Failed };

inline QLatin1StringView link_state_name(LinkState state)
{
    switch (state) {
    case LinkState::Connecting:
        return QLatin1StringView("connecting");
    case LinkState::Live:
        return QLatin1StringView("live");
    case LinkState::Reconnecting:
        return QLatin1StringView("reconnecting");
    case LinkState::Failed:
        return QLatin1StringView("failed");
    case LinkState::Off:
        break;
    }
    return QLatin1StringView("off");
}

// The connection of the run's language `lane` is now `state`. Posted in
// order with the statuses that say the same in words; `gen` is the run's, so
// a stopped run's last words are not taken for the next run's.
struct LaneState {
    int lane = 0;
    LinkState state = LinkState::Off;
    long long gen = 0;
    bool operator==(const LaneState&) const = default;
};

// How far behind live the run's language `lane` runs, in seconds: the audio
// being sent, and the newest caption (an estimate from the model's measured
// lag); and how much audio it skipped in this run to stay near live. Posted
// as the figures (whole seconds, skips to a tenth) change; `gen` as above.
struct LaneLag {
    int lane = 0;
    double lag_s = 0.0;
    double caption_lag_s = 0.0;
    double skipped_s = 0.0;
    long long gen = 0;
    bool operator==(const LaneLag&) const = default;
};

// What a lane reports as data (LaneState, LaneLag).
template <typename T>
inline constexpr bool is_lane_report = std::is_same_v<T, LaneState> || std::is_same_v<T, LaneLag>;

// A standing note beside the status under `key` (a fault that outlasts the
// status it came with); an empty text clears it.
struct Note {
    QString key;
    QString text;
    bool operator==(const Note&) const = default;
};

// The keys of the standing notes, one per fault that can stand.
inline constexpr QLatin1StringView NOTE_OVERLAY{"overlay"};
inline constexpr QLatin1StringView NOTE_PROPRESENTER{"propresenter"};
inline constexpr QLatin1StringView NOTE_OBS_CAPTIONS{"obs_captions"}; // not streaming, a refused password
inline constexpr QLatin1StringView NOTE_UPDATE{"update"};
inline constexpr QLatin1StringView NOTE_INPUT_DEVICE{"input_device"};
inline constexpr QLatin1StringView NOTE_OUTPUT_DEVICE{"output_device"};
inline constexpr QLatin1StringView NOTE_LANGUAGES{"languages"}; // extra languages a hand edit got wrong
inline constexpr QLatin1StringView NOTE_GLOSSARY{"glossary"}; // skipped lines, an unusable file
inline constexpr QLatin1StringView NOTE_TRANSCRIPTS{"transcripts"}; // a transcript that cannot be written
inline constexpr QLatin1StringView NOTE_CONTROL{"control"}; // the show-control listener could not start
inline constexpr QLatin1StringView NOTE_VOICE{"voice"}; // a language's voice stream for phones stopped
inline constexpr QLatin1StringView NOTE_OSC{"osc"}; // the OSC receiver could not start
inline constexpr QLatin1StringView NOTE_SETTINGS{"settings"}; // what the settings dialog's Start reports
inline constexpr QLatin1StringView NOTE_SETTING_SAVE{"setting_save"}; // a change that could not be saved
// YouTube refused the stream's captions, or does not answer; no ingestion URL
inline constexpr QLatin1StringView NOTE_YOUTUBE{"youtube_captions"};
// The self-hosted relay does not answer
inline constexpr QLatin1StringView NOTE_SELF_RELAY{"self_relay"};

} // namespace ui_message

using UiMessage = std::variant<ui_message::Caption, ui_message::Status, ui_message::Error, ui_message::Ready,
    ui_message::Note, ui_message::LaneState, ui_message::LaneLag>;

// The UI message queue. Any thread posts; only the UI thread's drain takes,
// so messages reach it in the order they were posted. The drain's owner sets
// a wake, which each post calls on the posting thread: the UI thread then
// drains when there is something, never on a timer for nothing.
class UiQueue : public ConcurrentQueue<UiMessage> {
public:
    void push(UiMessage message)
    {
        ConcurrentQueue::push(std::move(message));
        std::lock_guard lock(wake_mutex_);
        if (wake_)
            wake_();
    }

    // Once set_wake returns, the wake it replaced is no longer running.
    void set_wake(std::function<void()> wake)
    {
        std::lock_guard lock(wake_mutex_);
        wake_ = std::move(wake);
    }

    // Drains on `context`'s thread: a post queues one call of `drain` there,
    // one for any number of posts before it runs, and what was posted before
    // this call is drained too. set_wake(nullptr) ends it.
    void drain_on(QObject* context, std::function<void()> drain)
    {
        auto wake = [this, context, drain = std::move(drain)] {
            if (drain_queued_.exchange(true))
                return;
            QMetaObject::invokeMethod(
                context,
                [this, drain] {
                    drain_queued_ = false;
                    drain();
                },
                Qt::QueuedConnection);
        };
        wake();
        set_wake(std::move(wake));
    }

private:
    std::atomic<bool> drain_queued_{false};
    std::mutex wake_mutex_;
    std::function<void()> wake_;
};
