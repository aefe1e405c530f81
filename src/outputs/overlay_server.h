#pragma once

#include "base/ui_message.h"
#include "captions/caption_sink.h"
#include "captions/layout.h"
#include "outputs/caption_lanes.h"
#include "outputs/overlay_limits.h"
#include "outputs/voice_lanes.h"
#include "settings/config.h"

#include <tl/expected.hpp>

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The caption web server: HTTP on all IPv4 interfaces serving the overlay
// page, the audience page for phones, the reported caption as JSON and as
// an event stream. One request per connection, GET only, no request log.
//
// One I/O thread serves every connection without blocking, so an open event
// stream costs a socket and a few hundred bytes, not a thread, and slow or
// silent clients are bounded by OverlayLimits.
//
// As a caption sink it keeps the latest reported caption itself: what
// /caption answers and the event streams carry, also while stopped. A run
// that translates into several languages has a caption pipeline for each,
// and each has its own sink here (lane_sink); a request picks its language
// with ?lang=<code>, and goes to the primary without it.
//
// While a run is on, /listen?lang=<code> streams that language's translated
// voice as MP3 to each phone that asks (VoiceLanes).
class OverlayServer final : public CaptionSink {
public:
    // The primary language and four more.
    static constexpr std::size_t MAX_LANGUAGES = MAX_CAPTION_LANES;

    OverlayServer();
    // `notes`: where a voice stream that stops is said (the status line's
    // standing notes); none in tests.
    explicit OverlayServer(const OverlayLimits& limits, UiQueue* notes = nullptr);
    // Stops a running server: closes its connections and joins its thread.
    ~OverlayServer() override;
    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    // UI thread. Starts listening on `obs_port` (8899 when absent or not an
    // integer numeral; 0 picks a free port). Does nothing when a server
    // runs. On failure no server runs and the amber status text comes back.
    tl::expected<void, QString> start_obs_server(const Config& config);
    // UI thread. Closes the listening socket and every connection (an open
    // page reconnects by itself), so the port is free when this returns.
    // Waits only for the I/O thread to finish the step it is on.
    void stop_obs_server();
    // UI thread. stop_obs_server, then start_obs_server when obs_enabled.
    tl::expected<void, QString> restart_obs_server(const Config& config);

    // UI thread.
    bool is_running() const { return running_ != nullptr; }
    // UI thread: the port the running server listens on, 0 when stopped.
    int port() const;
    // Any thread: open client connections, 0 when stopped.
    std::size_t connection_count() const;

    // UI thread: the run's languages, primary first (lane i serves the i-th);
    // those past MAX_LANGUAGES are ignored. Kept after the run ends, like the
    // captions. A lane whose language changes or ends has its caption
    // cleared, and its event streams that named the old language end.
    void set_languages(std::vector<CaptionLanguage> languages);
    // The sink of lane `lane` (< MAX_LANGUAGES), for that lane's caption
    // pipeline; lane 0's is this server itself. Its address stays the same
    // for the server's life. Throws std::out_of_range for a lane past the last.
    CaptionSink& lane_sink(std::size_t lane);

    // CaptionSink of the primary: any thread, one call at a time; returns at
    // once. Each lane's sink is called the same way, independently.
    void caption_changed(const QString& text) override;
    void caption_cleared() override;
    // The layouts pages ask for (?lines=2&chars=42&mode=rollup) are set
    // out on the server's thread from these.
    void caption_ended(const QString&) override { layout(0, captions::layout::event::Silence{}); }
    void text_added(const QString& text) override { layout(0, captions::layout::event::Text{.text = text}); }
    void captions_reset() override { layout(0, captions::layout::event::Clear{}); }

    // UI thread: a run started (true) or ended; voice streams end with it.
    void set_voice_live(bool live);
    // Session thread: translated speech of `lane` (16-bit mono PCM at `rate`),
    // and the service dropping what it was saying.
    void speech(std::size_t lane, const QByteArray& pcm, int rate) { voice_.speech(lane, pcm, rate); }
    void speech_interrupted(std::size_t lane) { voice_.interrupted(lane); }
    // Any thread: the phones listening to `lane` now.
    std::size_t listeners(std::size_t lane) const { return voice_.listeners(lane); }
    // Any thread: the phones listening to each language of the run now,
    // primary first; none between runs.
    struct Listening {
        QString language;
        std::size_t phones = 0;
        bool operator==(const Listening&) const = default;
    };
    std::vector<Listening> listening() const;

private:
    struct Running;

    class LaneSink final : public CaptionSink {
    public:
        void caption_changed(const QString& text) override { server->publish(lane, text); }
        void caption_cleared() override { server->publish(lane, QString()); }
        void caption_ended(const QString&) override
        {
            server->layout(lane, captions::layout::event::Silence{});
        }
        void text_added(const QString& text) override
        {
            server->layout(lane, captions::layout::event::Text{.text = text});
        }
        void captions_reset() override { server->layout(lane, captions::layout::event::Clear{}); }

        OverlayServer* server = nullptr;
        std::size_t lane = 0;
    };

    void publish(std::size_t lane, const QString& text);
    // Any thread: `event` for lane `lane`'s layouts, stamped now.
    void layout(std::size_t lane, captions::layout::Event event);
    void wake_streams(std::size_t lane);

    const OverlayLimits limits_;
    CaptionLanes lanes_;
    VoiceLanes voice_;
    std::array<LaneSink, MAX_LANGUAGES - 1> lane_sinks_; // lanes 1 and up
    std::unique_ptr<Running> running_;
    // Guards the sink's view of running_ against a stop on the UI thread.
    mutable std::mutex running_mutex_;
};
