#pragma once

#include "fake_live_server.h"

#include "base/run_flags.h"
#include "base/ui_message.h"
#include "secrets/keychain_thread.h"
#include "session/session_controller.h"
#include "settings/config.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A run against the fake Live API server over loopback, with the real
// PulseAudio virtual mic as input and every wait scaled down.
struct SessionHarness {
    // ws://, or wss:// with a certificate made for the harness, the only
    // one the run trusts while the harness lives.
    enum class Transport { Ws, Wss };
    struct Posted {
        QString text;
        qint64 at_ms; // since the harness was built
    };

    explicit SessionHarness(double time_scale = 0.05, Transport transport = Transport::Ws);
    ~SessionHarness();

    // The PortAudio index of the "default" input (the virtual mic's monitor).
    static std::optional<int> default_input();

    long long start(const QString& source = QStringLiteral("Auto-detect"),
        const QString& target = QStringLiteral("German"));
    // A run into several languages, the primary first.
    long long start_languages(const QString& source, const QStringList& targets);
    void stop();
    // Moves what the run posted into `posted`, `with_links` and `lags` (UI thread, like the drain).
    void drain();
    // Pumps the loop until `pred` or the timeout; drains as it goes.
    bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000);
    int count(const QString& text) const;
    bool has_prefix(const QString& prefix) const;
    QStringList texts() const;

    RunFlags flags;
    UiQueue queue;
    Config config;
    std::atomic<double> gain{1.0};
    std::atomic<double> level{0.0};
    std::atomic<bool> muted{false};
    std::atomic<bool> ready{false};
    RunUsage usage;
    std::atomic<int> credential_calls{0};
    std::atomic<int> credential_delay_ms{0};
    std::optional<QString> credential = QStringLiteral("test-key");
    // The next calls that find the keychain failing (retried by the run).
    std::atomic<int> keychain_failures{0};

    mutable std::mutex mutex; // guards the records below (written on the session thread)
    static constexpr int MAX_LANES = 5;
    QStringList transcripts; // the primary's
    QStringList lane_transcripts[MAX_LANES]; // the further languages' (from 1)
    int interrupts = 0;
    int turns = 0;
    int speech_parts = 0;

    FakeLiveServer server;
    QTemporaryDir tls_dir; // the certificate's files
    std::optional<QSslConfiguration> tls_default_before; // restored at the end
    std::vector<Posted> posted; // without the lanes' link states and lags
    QStringList with_links; // everything posted, the lanes' link states too
    struct Lag {
        ui_message::LaneLag lag;
        qint64 at_ms;
    };
    std::vector<Lag> lags; // the lanes' lags as posted
    QElapsedTimer clock;
    int device = 0;
    // Answers the credential calls, as in the application (no keychain is read).
    KeychainThread keychain;
    std::unique_ptr<SessionController> controller;
};
