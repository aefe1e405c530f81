#pragma once

#include "captions/caption_sink.h"
#include "outputs/relay_publish_log.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class OwnedThread;
class QObject;
class UiQueue;

// The standing notes of the self-hosted relay, shown amber; the host only,
// never the token.
namespace self_relay_notes {
inline QString not_answering(const QString& host)
{
    return QStringLiteral("🟡 Self-hosted relay: %1 does not answer — captions elsewhere go on")
        .arg(host);
}
inline QString refused(const QString& host)
{
    return QStringLiteral("🟡 Self-hosted relay: %1 refused the publish token — captions elsewhere go on")
        .arg(host);
}
} // namespace self_relay_notes

// Publishes every language of the run to a self-hosted devidaz-relay: each
// lane's caption changes become events in a RelayPublishLog, posted from the
// publisher's own thread one request at a time, the newest batch of what the
// relay has not confirmed. Captions elsewhere never wait for it: a sink only
// appends under a small lock and wakes the thread. The token is held in
// memory only and never logged.
//
// A relay that does not answer is tried again every `failure_pause`; one
// that refuses the token (401/403) only every `refused_pause`, with the
// token read afresh each time: asking again at once cannot change its mind.
class SelfHostedRelay {
public:
    struct Target {
        QString address; // "https://relay.example.org" (plain http only for tests on loopback)
        QString event;
        QString token;
    };
    struct Timings {
        std::chrono::milliseconds failure_pause{2000};
        std::chrono::milliseconds refused_pause{30000};
        std::chrono::milliseconds request_timeout{5000};
        // Requests start at least this far apart, so the changes in between
        // go as one: a request per caption change cost the application about
        // 0.3 % of a core with five languages. Remote viewers watch a stream
        // seconds behind; a quarter of a second more is not seen.
        std::chrono::milliseconds min_gap{250};
    };

    // Reads the saved publish token without blocking its caller and answers
    // on `context`'s thread (nothing when none is saved). Called on the
    // publisher's thread, before its first request and after a refusal; a
    // keychain read that hangs holds up neither that thread nor stop().
    using TokenAnswer = std::function<void(std::optional<QString>)>;
    using TokenSource = std::function<void(QObject* context, TokenAnswer done)>;

    SelfHostedRelay();
    explicit SelfHostedRelay(Timings timings);
    // The application's: the failing state becomes an amber standing note
    // in `notes` (posted from the publisher's thread), the token comes from
    // `token_source`.
    SelfHostedRelay(UiQueue& notes, TokenSource token_source);
    SelfHostedRelay(UiQueue& notes, TokenSource token_source, Timings timings);
    // Owner thread. Ends the publisher thread; what was not sent is let go.
    ~SelfHostedRelay();
    SelfHostedRelay(const SelfHostedRelay&) = delete;
    SelfHostedRelay& operator=(const SelfHostedRelay&) = delete;

    // Owner thread. `languages[i]`: the code lane i publishes as.
    void start(Target target, std::vector<QString> languages);
    void stop();
    // The sink of lane `lane` (the owner wires it once; valid until
    // destruction, publishing only while started).
    CaptionSink& lane_sink(int lane);

    // Any thread: whether the relay failed its last request (for a standing
    // note), whether that was a refused token, and how many requests it has
    // answered.
    bool failing() const { return shared_->failing.load(); }
    bool refused() const { return shared_->refused.load(); }
    long long answered() const { return shared_->answered.load(); }

    static constexpr int MAX_LANES = 5;

    // Where the publisher posts: the event name percent-encoded, so that
    // whatever was typed stays one path segment (the relay refuses a name
    // that is not one of its own).
    static QString publish_url(const Target& target);

private:
    struct Shared {
        Shared(Timings t, UiQueue* n, TokenSource source)
            : timings(t)
            , notes(n)
            , token_source(std::move(source))
        {
        }
        const Timings timings;
        UiQueue* const notes;
        const TokenSource token_source;
        std::mutex mutex; // guards log, languages, worker
        RelayPublishLog log;
        std::vector<std::string> languages;
        QObject* worker = nullptr;
        std::atomic<bool> failing{false};
        std::atomic<bool> refused{false};
        std::atomic<long long> answered{0};
        std::atomic<long long> generation{0};
        const RelayPublishLog::Clock::time_point epoch = RelayPublishLog::Clock::now();
        void add(int lane, const QString& text);
    };
    struct LaneSink;
    struct Worker;

    SelfHostedRelay(Timings timings, UiQueue* notes, TokenSource token_source);

    std::shared_ptr<Shared> shared_;
    std::vector<std::unique_ptr<LaneSink>> sinks_;
    std::unique_ptr<OwnedThread> thread_;
};
