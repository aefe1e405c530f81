/*
 * Runs a SessionController against a fake live server on behalf of tests. The constructor wires
 * server, settings, callbacks and a simulated keychain into one environment, and start() and
 * stop() then drive the controller. Results come back by two paths: callbacks write transcripts
 * and counters under the mutex, while messages wait in the queue until drain() sorts them into
 * lists without that lock. wait_for() drains as it polls, and count(), has_prefix() and texts()
 * see only what has been drained already.
 */
#include "session_harness.h"

#include "audio/audio_devices.h"
#include "support/ui_message_text.h"

#include <QCoreApplication>
#include <QTest>

#include <thread>

std::optional<int> SessionHarness::default_input()
{
    const auto list = list_audio_devices();
    if (!list)
        return std::nullopt;
    // Two passes, so that "default" wins even when "pulse" comes earlier in the list.
    for (const auto& d : list->inputs()) {
        if (d.name == QStringLiteral("default"))
            return d.index;
    }
    for (const auto& d : list->inputs()) {
        if (d.name == QStringLiteral("pulse"))
            return d.index;
    }
    return std::nullopt;
}

SessionHarness::SessionHarness(double time_scale, Transport transport)
{
    // Drained messages are stamped with milliseconds from here, the harness's construction, not
    // from start().
    clock.start();
    if (transport == Transport::Wss) {
        QString error;
        const auto identity = FakeLiveServer::make_tls_identity(tls_dir.path(), &error);
        if (!identity)
            qFatal("no certificate for the fake service: %s", qPrintable(error));
        server.use_tls(*identity);
        // The application builds its sockets from Qt's default TLS settings,
        // peer verification on: trusting this one certificate there, and no
        // system root, is all a wss run against the fake needs.
        tls_default_before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = *tls_default_before;
        trusting.setCaCertificates({identity->certificate});
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // TLS has to be set up before this, and the URL is read only once the server listens.
    server.listen();
    config.set("live_api_url", server.url().toStdString());
    // With no matching input, or no device list, index 0 is used.
    device = default_input().value_or(0);

    SessionCallbacks callbacks;
    callbacks.on_transcript = [this](const QString& t) {
        std::lock_guard lock(mutex);
        transcripts << t;
    };
    callbacks.on_turn_complete = [this] {
        std::lock_guard lock(mutex);
        ++turns;
    };
    callbacks.on_interrupted = [this] {
        std::lock_guard lock(mutex);
        ++interrupts;
    };
    callbacks.on_speech = [this](const QByteArray&, int) {
        std::lock_guard lock(mutex);
        ++speech_parts;
    };
    SessionEnvironment env{
        flags, queue, config, gain, level, muted, ready, callbacks, {}, wall_seconds, time_scale};
    env.usage = &usage;
    // The further languages' captions, each kept apart.
    for (int lane = 1; lane < MAX_LANES; ++lane) {
        // Lane 1 lands at index 0 of extra_callbacks; lane 0 is served by the main callbacks
        // above.
        SessionCallbacks extra;
        extra.on_transcript = [this, lane](const QString& t) {
            std::lock_guard lock(mutex);
            lane_transcripts[lane] << t;
        };
        env.extra_callbacks.push_back(std::move(extra));
    }
    // The captures are evaluated at the call, so key, delay and failure are fixed before the
    // worker runs. fetch_sub returns the old count: with keychain_failures at 2, successive
    // requests see 2, 1 and 0, so two fail and the third goes through.
    env.credential_source = [this](QObject* context, std::function<void(Credential)> done) {
        ++credential_calls;
        // A slow keychain holds its own thread, never the session thread.
        keychain.run<Credential>(
            context,
            [key = credential, delay = std::chrono::milliseconds(credential_delay_ms.load()),
                failing = keychain_failures.fetch_sub(1) > 0]() -> Credential {
                std::this_thread::sleep_for(delay);
                // A simulated failure comes before the key check, so it is reported even when a
                // key is set.
                if (failing)
                    return {std::nullopt, QStringLiteral("Keychain locked"), true};
                if (key)
                    return {key, {}};
                return {std::nullopt, QStringLiteral("No key")};
            },
            std::move(done));
    };
    controller = std::make_unique<SessionController>(env);
}

SessionHarness::~SessionHarness()
{
    // The controller is destroyed while the members its callbacks reach through `this` still
    // exist, and before the process-wide TLS default is put back.
    flags.is_running = false;
    controller.reset();
    if (tls_default_before)
        QSslConfiguration::setDefaultConfiguration(*tls_default_before);
}

long long SessionHarness::start(const QString& source, const QString& target)
{
    return start_languages(source, {target});
}

long long SessionHarness::start_languages(const QString& source, const QStringList& targets)
{
    // The flag, the new generation and the cleared ready state must be in place before the
    // controller starts. The returned generation identifies this run.
    flags.is_running = true;
    const long long gen = ++flags.run_gen;
    ready = false;
    controller->start(gen, device, source, targets);
    return gen;
}

void SessionHarness::stop()
{
    flags.is_running = false;
    controller->stop();
}

void SessionHarness::drain()
{
    while (auto message = queue.try_pop()) {
        // Lag reports go to their own list and appear in neither text list.
        if (const auto* lag = std::get_if<ui_message::LaneLag>(&*message)) {
            lags.push_back({*lag, clock.elapsed()});
            continue;
        }
        with_links << as_text(*message);
        // Lane states stay in with_links only, so count(), has_prefix() and texts() never see
        // them.
        if (!std::holds_alternative<ui_message::LaneState>(*message))
            posted.push_back({with_links.back(), clock.elapsed()});
    }
}

bool SessionHarness::wait_for(const std::function<bool()>& pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        drain();
        if (pred())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    // One last drain and check catches what arrived during the final wait; a timeout of 0 still
    // tests the predicate once.
    drain();
    return pred();
}

int SessionHarness::count(const QString& text) const
{
    int n = 0;
    // Counts whole-text matches, unlike has_prefix().
    for (const auto& p : posted)
        n += p.text == text ? 1 : 0;
    return n;
}

bool SessionHarness::has_prefix(const QString& prefix) const
{
    for (const auto& p : posted) {
        if (p.text.startsWith(prefix))
            return true;
    }
    return false;
}

QStringList SessionHarness::texts() const
{
    QStringList list;
    for (const auto& p : posted)
        list << p.text;
    return list;
}
