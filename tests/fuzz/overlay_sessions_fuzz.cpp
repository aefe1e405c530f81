// libFuzzer target for the caption server under several clients at once:
// the input is a script of steps over up to six connections (see
// server_sessions.h for the script and what is checked). The real server
// (its sockets, timers, admission and event streams compiled here with the
// fuzzer's coverage) runs in this process on a loopback port, with a primary
// and an extra language whose captions a script may change while streams are
// open. Another computer may hold three connections, so that a script
// reaches the refusal, and quiet streams get their keep-alive every few
// milliseconds, so that it comes between a script's steps.
#include "fuzz_check.h"
#include "outputs/overlay_server.h"
#include "server_sessions.h"
#include "settings/config.h"

#include <chrono>
#include <cstdint>

namespace {

const server_sessions::Target& target()
{
    // Never stopped: the server lives as long as the fuzzing process.
    static const server_sessions::Target* const t = [] {
        OverlayLimits limits;
        limits.per_address = 3;
        limits.keepalive_interval = std::chrono::milliseconds(2);
        auto* server = new OverlayServer(limits);
        server->set_languages({{QStringLiteral("is"), QStringLiteral("Icelandic")},
            {QStringLiteral("es"), QStringLiteral("Spanish")}});
        server->caption_changed(QStringLiteral("Góðan daginn"));
        server->lane_sink(1).caption_changed(QStringLiteral("Buenos días"));
        const Config config(Json{{"obs_port", 0}});
        CHECK(server->start_obs_server(config).has_value());
        CHECK(server->port() > 0);
        return new server_sessions::Target{
            .port = server->port(),
            .heads = {"GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n",
                "GET /events?lang=es HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                "GET /caption HTTP/1.1\r\nHost: localhost\r\n\r\n", "GET /languages HTTP/1.1\r\n\r\n",
                "GET /live?lang=es HTTP/1.1\r\nHost: localhost\r\n\r\n"},
            .probe = "GET /caption HTTP/1.1\r\nHost: localhost\r\n\r\n",
            .publish =
                [server](std::uint8_t what) {
                    static const QString captions[] = {QString(), QStringLiteral("Halló"),
                        QStringLiteral("Góðan daginn, \"vinir\" 😀"), QStringLiteral("Hola")};
                    server->lane_sink(what >> 7).caption_changed(captions[what % 4]);
                },
            .get_only = true,
        };
    }();
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    server_sessions::run(target(), data, size);
    return 0;
}
