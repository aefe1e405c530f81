#pragma once

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "captions/caption_sink.h"
#include "captions/layout_sink.h"
#include "outputs/propresenter_protocol.h"
#include "settings/config.h"
#include "settings/settings_keys.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

// Pushes captions into ProPresenter through its HTTP API: the stage message
// and the audience Message named "Translation". Every request runs on the
// link's own network thread, so a slow or dead ProPresenter never blocks the
// caller. One update is in flight at a time; while it is, only the newest
// caption (or clear) waits, so a slow ProPresenter shows the latest text
// next, never a backlog of stale ones. A failure becomes an amber standing
// note on the UI message queue (the run goes on, its status stays); the next
// answer from ProPresenter clears it.
class ProPresenterLink : public CaptionSink {
public:
    struct Timeouts {
        std::chrono::milliseconds list{3000}; // GET /v1/messages
        std::chrono::milliseconds action{2000}; // each send and clear request
        // The two lines' times (on screen, reading rate) are multiplied by
        // this; tests speed them up.
        double layout_pace = 1.0;
    };

    explicit ProPresenterLink(UiQueue& text_queue);
    ProPresenterLink(UiQueue& text_queue, Timeouts timeouts);
    // UI thread. Stops the network thread; requests in flight are abandoned.
    ~ProPresenterLink() override;
    ProPresenterLink(const ProPresenterLink&) = delete;
    ProPresenterLink& operator=(const ProPresenterLink&) = delete;

    // UI thread. Configures the link from a settings map (the in-memory
    // settings or the dialog's result) and, when it is on, starts discovery
    // of the audience Message. A discovery from an earlier setup that ends
    // later stores nothing and reports nothing.
    // `only` narrows the saved targets: a link that serves only the stage
    // (its language differs from the audience's) looks for no Message.
    void setup_propresenter(const Json& cfg, PpTargets only = {});
    // Any thread. Pushes a caption to the chosen targets; returns at once.
    void pp_send(const QString& text);

    // A changed caption goes out when the link is on and it differs from the
    // last one sent. The empty caption is not sent: ProPresenter keeps the
    // last caption until Clear. Any thread.
    // With pp_layout "lines" the link sends the two current lines instead,
    // set out on its thread by the layout engine from the text as it joins
    // the caption, and blanks them when the engine does.
    void caption_changed(const QString& text) override;
    void caption_cleared() override { }
    void caption_ended(const QString& text) override;
    void text_added(const QString& text) override;
    void captions_reset() override;
    // Any thread (the Clear/Show toggle). Blanks the stage message and the
    // audience Message when the link has ever been on; returns at once.
    void _clear_propresenter();

    // Any thread.
    bool pp_enabled() const { return pp_enabled_.load(); }
    int pp_max_chars() const { return pp_max_chars_.load(); }
    std::optional<QString> pp_message_uuid() const;
    std::optional<QString> pp_token_name() const;
    // Any thread. Every discovery, send and clear asked for so far has ended
    // (answered, failed, superseded or dropped) and what it found or reported
    // is in place.
    bool pp_idle() const { return unfinished_.load() == 0; }

private:
    struct Target {
        QString base;
        std::optional<QString> uuid;
        std::optional<QString> token;
        bool to_stage = true;
        bool to_audience = true;
    };

    // A caption to show, or a clear (no text).
    struct Update {
        std::optional<QString> text;
    };

    void _pp_discover_message(const QString& base, long long gen);
    // Link thread: runs `update` now or keeps it as the one that waits.
    void submit(Update update);
    void run(const Update& update);
    void send_now(const Target& t, const QString& text);
    void clear_now(const Target& t);
    void update_done();
    // Link thread: the layout engine's lines changed.
    void lines_shown(const QStringList& lines);
    std::optional<Target> target() const;
    // Network thread. An amber note: the run goes on without ProPresenter.
    void post(const QString& text);
    // Network thread. ProPresenter answered: a standing note goes.
    void answered();

    UiQueue& text_queue_;
    const Timeouts timeouts_;

    std::atomic<bool> pp_enabled_{false};
    std::atomic<int> pp_max_chars_{static_cast<int>(settings::PP_MAX_CHARS.rule.fallback)};
    std::atomic<bool> pp_to_stage_{true};
    std::atomic<bool> pp_to_audience_{true};
    std::atomic<bool> pp_lines_{false}; // pp_layout "lines"
    std::atomic<bool> fault_shown_{false};
    std::atomic<int> unfinished_{0}; // discoveries and updates asked for, not yet ended

    mutable std::mutex mutex_; // guards the texts and the setup generation
    std::optional<QString> pp_base_;
    std::optional<QString> pp_message_uuid_;
    std::optional<QString> pp_token_name_;
    long long setup_gen_ = 0;
    std::optional<QString> last_sent_; // the last caption handed over by caption_changed

    // Link thread only.
    bool busy_ = false;
    std::optional<Update> waiting_;
    bool lines_on_screen_ = false; // the last lines sent were not a blank

    // Declared last: the thread ends, and its requests with it, before the
    // fields they use go.
    OwnedThread thread_{QStringLiteral("propresenter")};
    QObject* context_ = nullptr; // lives on thread_; requests are made there
    captions::layout::LayoutSink* layout_ = nullptr; // lives on thread_
};
