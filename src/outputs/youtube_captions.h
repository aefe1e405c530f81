#pragma once

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "captions/caption_sink.h"
#include "captions/layout_sink.h"
#include "outputs/youtube_protocol.h"
#include "settings/settings_keys.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// Puts one language's captions into a YouTube live stream through the
// stream's caption ingestion URL. The layout engine sets the words out on
// this output's own thread as pop-on blocks of two 32-column lines (what a
// 608 decoder shows, so a block reads the same in YouTube's player); each new
// block is one POST, timed by the wall clock when it was set. Captions in the
// stream travel with the picture: the stream's delay is YouTube's to apply.
//
// On the output's thread: one POST in flight, at most one a `pace`; a POST
// that gets no answer or a server fault is sent again after a backoff with
// the same seq and body (YouTube then never shows it twice), and blocks that
// come meanwhile wait in a small queue that drops its oldest when full. A
// refusal (4xx) drops the caption and becomes an amber standing note, which
// the next delivered caption clears. A blank (the silence break, Clear/Show)
// sends nothing: YouTube's format has no empty caption, and its player takes
// a caption down by itself.
//
// The ingestion URL names the stream to YouTube, so it is a credential: read
// from the keychain on this output's thread, never logged (only its host),
// never in the settings file.
class YoutubeCaptions : public CaptionSink {
public:
    // The stored ingestion URL; nullopt or blank when there is none. Called
    // on the output's thread (it may wait for the keychain).
    using UrlSource = std::function<std::optional<QString>()>;
    using WallClock = std::function<youtube::WallTime()>;

    struct Timings {
        std::chrono::milliseconds pace{1000}; // from one POST's start to the next
        std::chrono::milliseconds first_retry{1000}; // doubled after each failure in a row
        std::chrono::milliseconds max_retry{10000};
        std::chrono::milliseconds request_timeout{5000};
        // Failures in a row before the operator hears of them; fewer pass quietly.
        int failures_noted = 3;
        std::size_t queue_limit = 4; // blocks that wait behind the one being sent
        // The layout's times (on screen, reading rate) are multiplied by this.
        double layout_pace = 1.0;
    };
    // Injected time for tests; empty: the steady and the system clock.
    struct Clocks {
        captions::layout::LayoutSink::Clock steady;
        WallClock wall;
    };

    YoutubeCaptions(UiQueue& notes, UrlSource url_source);
    YoutubeCaptions(UiQueue& notes, UrlSource url_source, Timings timings, Clocks clocks = {});
    // UI thread. Stops the output's thread; a POST in flight is abandoned.
    ~YoutubeCaptions() override;
    YoutubeCaptions(const YoutubeCaptions&) = delete;
    YoutubeCaptions& operator=(const YoutubeCaptions&) = delete;

    // UI thread. On or off as `youtube_captions_enabled` says; on, the URL is
    // read again (it may have been entered in the dialog just now). Returns at once.
    void apply_settings(settings::Map settings);

    // Any thread, in the pipeline's order. Only the words as they come and
    // the breaks count: the layout engine makes the blocks.
    void caption_changed(const QString&) override { }
    void caption_cleared() override { }
    void caption_ended(const QString& text) override;
    void text_added(const QString& text) override;
    void captions_reset() override;

    // Any thread.
    bool enabled() const { return enabled_.load(); }

    // The style the blocks are set in: pop-on, two lines of 32 columns.
    static captions::layout::Style block_style(double pace);

private:
    struct Poster;

    const double layout_pace_;
    // Cleared first at destruction, for a URL read that the keychain held past it.
    const std::shared_ptr<std::atomic<bool>> owner_alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> enabled_{false};
    // Declared last: the thread ends, and its objects with it, before the
    // fields above go.
    OwnedThread thread_{QStringLiteral("youtube captions")};
    Poster* poster_ = nullptr; // lives on thread_
    captions::layout::LayoutSink* layout_ = nullptr; // lives on thread_
};
