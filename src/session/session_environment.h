#pragma once

#include "base/clock.h"
#include "base/run_flags.h"
#include "base/ui_message.h"
#include "session/run_usage.h"
#include "settings/config.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the credential source gives: the API key, or a text the user can act on.
struct Credential {
    std::optional<QString> api_key;
    QString error;
    // The keychain failed or did not answer (rather than holding no key):
    // asking again later may work.
    bool retry = false;
};
// Asks for the credential and returns at once. `done` runs later, once, on
// the thread of `context` through its event loop, and not at all when
// `context` is gone by then. Called on the session thread (the runner is
// the context).
using CredentialSource = std::function<void(QObject* context, std::function<void(Credential)> done)>;

// How a run reports to the rest of the application. Every callback runs on
// the session thread, in the order the service's messages ask for.
struct SessionCallbacks {
    // A piece of output transcription with non-empty text (caption assembly
    // sets last_text_time and applies its rule).
    std::function<void(const QString&)> on_transcript;
    // The model's turn ended: the caption segment is emptied.
    std::function<void()> on_turn_complete;
    // The model's output was cut off: the playback queue is flushed.
    std::function<void()> on_interrupted;
    // One part of translated speech with non-empty data, with the rate its
    // MIME type names (24000 when none). Called whether or not spoken output
    // is on: the receiver of this callback checks audio_out_enabled and
    // applies the 60-item cap before queueing.
    std::function<void(const QByteArray& pcm, int rate)> on_speech;
};

// The application state a run reads and writes. The referenced objects must
// outlive every run (they are fields of the application object).
struct SessionEnvironment {
    RunFlags& run_flags;
    UiQueue& text_queue;
    const Config& config;
    const std::atomic<double>& mic_gain;
    std::atomic<double>& audio_level;
    const std::atomic<bool>& muted;
    std::atomic<bool>& session_ready;
    SessionCallbacks callbacks; // of the primary language
    CredentialSource credential_source;
    WallClock clock = wall_seconds;
    // Scales every wait of the runner (backoff, ready announcer, time-outs);
    // tests run with a small factor instead of sleeping through seconds.
    double time_scale = 1.0;
    // Set when a chunk clipped after the gain, for the meter's clip light
    // (which clears it); none when absent.
    std::atomic<bool>* audio_clipped = nullptr;
    // Of the further languages of a run, in order; a language without any
    // is translated for nobody.
    std::vector<SessionCallbacks> extra_callbacks = {};
    // Told the tokens each language uses; none when absent.
    RunUsage* usage = nullptr;
};
