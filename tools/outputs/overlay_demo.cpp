// Runs the caption overlay server with a caption that changes every second,
// until interrupted. Usage: overlay_demo [port]
#include "outputs/overlay_server.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {
// Set by the signal handlers and polled by the timer; quitting from the handler itself would call
// Qt from signal context.
std::atomic<bool> interrupted{false};
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    OverlayServer server;
    server.caption_changed(QStringLiteral("Welcome — bienvenue"));
    Config config;
    config.set(settings::OBS_PORT.name, argc > 1 ? Json(argv[1]) : Json(settings::OBS_PORT.rule.fallback));
    if (auto started = server.start_obs_server(config); !started) {
        std::fprintf(stderr, "%s\n", started.error().toUtf8().constData());
        return 1;
    }
    std::printf("listening on port %d\n", server.port());
    // stdout is fully buffered when it is not a terminal, so without this a reader of a pipe would
    // not see the port.
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    int n = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (interrupted)
            return app.quit();
        // `n` counts ticks of 100 ms: ticks 10 to 19 all give 1, so the text changes once a
        // second.
        server.caption_changed(QStringLiteral("Caption number %1 <b>&amp;</b> ✓").arg(++n / 10));
    });
    tick.start(100);
    return app.exec();
}
