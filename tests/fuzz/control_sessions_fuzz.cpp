// libFuzzer target for the show-control API under several clients at once:
// the input is a script of steps over up to six connections (see
// server_sessions.h for the script and what is checked). The real control
// server (its sockets, token check, event streams and admission compiled
// here with the fuzzer's coverage) runs in this process on a loopback port,
// its actions answered at once by a stand-in UI thread; a script may change
// the state and a caption while state streams are open. Another computer may
// hold three connections, so that a script reaches the refusal, and open
// streams get their keep-alive every few milliseconds, so that it comes
// between a script's steps.
#include "control/control_server.h"
#include "fuzz_check.h"
#include "server_sessions.h"
#include "stand_in_ui.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

// A dummy, for this harness only.
const std::string TOKEN = "fuzz-token-0123456789";

const server_sessions::Target& target()
{
    // Never stopped: the server and its stand-in UI thread live as long as
    // the fuzzing process.
    static const server_sessions::Target* const t = [] {
        static char name[] = "fuzz_control_sessions";
        QObject* context = stand_in_ui(name);
        ControlServer::Limits limits;
        limits.per_address = 3;
        limits.keepalive_interval = std::chrono::milliseconds(2);
        auto* server = new ControlServer(
            context,
            [](control_api::Action, const QString&, ControlServer::Reply reply) {
                reply({200, R"({"running":false})"});
            },
            limits);
        control_api::State state;
        state.languages = {{QStringLiteral("English"), QStringLiteral("off"), {}}};
        server->set_state(state);
        CHECK(server->start(0, false, QString::fromStdString(TOKEN)).has_value());
        const std::string auth = "Host: localhost\r\nAuthorization: Bearer " + TOKEN + "\r\n";
        return new server_sessions::Target{
            .port = server->port(),
            .heads = {"GET /api/v1/state/events HTTP/1.1\r\n" + auth + "\r\n",
                "GET /api/v1/state HTTP/1.1\r\n" + auth + "\r\n",
                "POST /api/v1/toggle-mute HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n"},
            .probe = "GET /api/v1/state HTTP/1.1\r\n" + auth + "\r\n",
            // The fuzzing thread stands in for the UI thread here: it set the
            // state first.
            .publish =
                [server, state](std::uint8_t what) mutable {
                    if (what & 1) {
                        state.muted = !state.muted;
                        server->set_state(state);
                    } else {
                        server->lane_sink(0).caption_changed(
                            what & 2 ? QStringLiteral("Góðan daginn \"vinir\" 😀") : QString());
                    }
                },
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
