#pragma once

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "captions/caption_sink.h"
#include "settings/config.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace captions::layout {
class LayoutSink;
} // namespace captions::layout

// The standing notes of the stream captions, shown amber.
namespace obs_notes {
inline const QString NOT_STREAMING = QStringLiteral("OBS is not streaming — stream captions wait");
inline const QString REFUSED = QStringLiteral("OBS refused the password — stream captions are off until it "
                                              "is corrected (⚙ Settings → ProPresenter / OBS)");
inline const QString NO_PASSWORD = QStringLiteral(
    "OBS asks for a password and none is saved — stream captions are off (⚙ Settings → ProPresenter / OBS)");
} // namespace obs_notes

// Closed captions inside the OBS stream: CEA-608 pop-on captions through
// obs-websocket 5's SendStreamCaption. The layout engine sets the words out
// on its thread as two rows of 32 columns, whole blocks that stay at least a
// second; each block (or a blank after a pause, Clear/Show) is one request.
// One request is in flight and at most about one goes out a second, since
// OBS queues every caption it is sent; while one waits, the newest wins.
//
// The WebSocket client lives on the output's own thread: it connects, says
// Hello / Identify with the password from the keychain, and reconnects
// quietly with a short backoff while OBS is away. "Not streaming" (501) and
// a refused password are amber standing notes; captions go on being tried,
// so they resume by themselves once OBS streams. Sink calls only hand the
// text over.
class ObsStreamCaptions : public CaptionSink {
public:
    // Reads the saved OBS password without blocking its caller and answers
    // on `context`'s thread; nothing when none is saved. Called on the
    // output's thread; the secret is never logged.
    using Answer = std::function<void(std::optional<QString>)>;
    using PasswordReader = std::function<void(QObject* context, Answer done)>;

    struct Timings {
        // The layout engine's times (on screen, reading rate) are multiplied
        // by this; tests speed them up.
        double layout_pace = 1.0;
        std::chrono::milliseconds min_gap{900}; // between two requests
        // Reconnecting: 1, 2, 3 s, then every 3 s, so captions are back
        // within 5 s of OBS.
        std::chrono::milliseconds retry_step{1000};
        std::chrono::milliseconds retry_max{3000};
        // After OBS refused the password.
        std::chrono::milliseconds refused_retry{30000};
        // Hello, Identified or a request's answer not come by then: the
        // connection counts as lost.
        std::chrono::milliseconds answer_timeout{5000};
        // A caption that waited this long while OBS was away is not sent.
        std::chrono::milliseconds stale_after{7000};
    };

    ObsStreamCaptions(UiQueue& text_queue, PasswordReader password);
    ObsStreamCaptions(UiQueue& text_queue, PasswordReader password, Timings timings);
    // UI thread. Ends the output's thread, and its connection with it.
    ~ObsStreamCaptions() override;
    ObsStreamCaptions(const ObsStreamCaptions&) = delete;
    ObsStreamCaptions& operator=(const ObsStreamCaptions&) = delete;

    // UI thread. On or off, the host and port as the settings say; each call
    // connects afresh and reads the password again (the dialog may have
    // changed it).
    void setup(const Json& settings);

    // Any thread.
    bool enabled() const { return enabled_.load(); }

    // Any thread, in the pipeline's order; only the layout engine's stream
    // is used.
    void caption_changed(const QString&) override { }
    void caption_cleared() override { }
    void caption_ended(const QString& text) override;
    void text_added(const QString& text) override;
    void captions_reset() override;

private:
    class Client;

    std::atomic<bool> enabled_{false};
    // Declared last: the thread ends, and the client and engine on it, first.
    OwnedThread thread_{QStringLiteral("obs-captions")};
    Client* client_ = nullptr; // lives on thread_
    captions::layout::LayoutSink* layout_ = nullptr; // lives on thread_
};
