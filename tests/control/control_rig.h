/*
 * Builds a RunController on real captions, playback, link and session objects that share one
 * config, one message queue and one set of run flags. A test drives `runs` and watches the flags
 * and atomics beside it.
 */
#pragma once

#include "audio/audio_playback.h"
#include "base/run_flags.h"
#include "base/ui_message.h"
#include "captions/caption_pipeline.h"
#include "control/run_controller.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "session/session_controller.h"
#include "settings/config.h"

#include <atomic>

// A run controller over real parts, without any window; its session has no
// credential, so a run never connects.
struct Rig {
    // Later members take references to earlier ones, so the order of declaration is also the order
    // of construction and must be kept.
    Config config{Json::parse(R"({"live_api_url": "ws://127.0.0.1:9", "pp_enabled": false})")};
    UiQueue queue;
    RunFlags flags;
    CaptionPipeline captions{queue, config};
    ProPresenterLink propresenter{queue};
    AudioPlayback playback{flags, config, queue};
    std::atomic<double> gain{1.0};
    std::atomic<double> level{0.0};
    std::atomic<bool> muted{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> speak{false};
    OverlayServer phones;
    SessionController session{SessionEnvironment{flags, queue, config, gain, level, muted, ready,
        run_callbacks(captions, phones, playback, flags, speak),
        [](QObject*, std::function<void(Credential)> done) {
            // Answers inside the call itself, so no event loop is needed to get the refusal.
            done(Credential{std::nullopt, QStringLiteral("No key")});
        }}};
    RunController runs{{config, flags, captions, propresenter, playback, session, ready, speak}};

    ~Rig()
    {
        // This runs before any member is destroyed, so the session shuts down while the objects
        // its callbacks use still exist.
        flags.is_running = false;
        session.shutdown();
    }
};
