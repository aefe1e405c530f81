#pragma once

#include "captions/caption_sink.h"
#include "settings/config.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class OwnedThread;

// Mirrors the reported caption to the hosted caption relay: every change,
// the empty caption included, is POSTed as {"text": ...} with the user's
// bearer credential, as soon as it happens. One post is in flight at a time;
// the next one carries the newest caption, so a slow relay skips stale ones.
// Failures are silent; a failed request pauses the relay for a while before
// it tries again. TLS verification stays on and the credential is never
// written anywhere.
class CloudRelay : public CaptionSink {
public:
    // The user's credential, fetched once per relay thread (each start and
    // settings change), after a failed post, and while there is none; nullopt or blank
    // means none, and then nothing is posted. Called on the relay thread.
    using CredentialSource = std::function<std::optional<QString>()>;

    struct Timings {
        std::chrono::milliseconds failure_pause{3000};
        std::chrono::milliseconds request_timeout{5000};
    };

    explicit CloudRelay(CredentialSource credential_source);
    CloudRelay(CredentialSource credential_source, Timings timings);
    // UI thread. Ends every relay thread promptly: requests in flight are
    // abandoned, and one held in the credential source is let go.
    ~CloudRelay() override;

    // Any thread: the reported caption changed.
    void caption_changed(const QString& text) override;
    void caption_cleared() override;
    CloudRelay(const CloudRelay&) = delete;
    CloudRelay& operator=(const CloudRelay&) = delete;

    // UI thread. Starts a relay thread with a new generation; the address is
    // the settings key `relay_url` when set, else the product's relay.
    void start_cloud_overlay(const Config& config);
    // UI thread. A running relay thread ends after its current pass.
    void stop_cloud_overlay();
    // UI thread. Stop, then start when cloud_overlay_enabled is set.
    void restart_cloud_overlay(const Config& config);

    // Any thread.
    long long generation() const;
    // UI thread: relay threads that have not ended yet.
    int live_workers();

    // The address posts go to: https anywhere, plain http only to this
    // machine (a bearer credential never crosses the network in clear text).
    static std::optional<QString> relay_address(const Config& config);

private:
    struct Shared;
    struct Worker;
    void reap();
    // Any thread: every worker runs a pass on its thread.
    void wake_workers();

    // What the relay threads read; held by them too, so that a thread let go
    // inside the credential source finds it still there.
    std::shared_ptr<Shared> shared_;
    std::vector<std::unique_ptr<OwnedThread>> threads_;
};
