// libFuzzer target for requests to the show-control API, request bodies
// among them. The input is the raw bytes a client sends on one connection.
// The real control server (its parsing, token check, routing and body
// reading compiled here with the fuzzer's coverage) runs in this process on
// a loopback port, its actions answered by a stand-in UI thread. Checks that
// every request gets at most one answer (none only when it never became a
// whole request); that its status is one the server gives; that nothing but
// a refusal (401, 400, 431) is said to a request without the token, and no
// action reaches the UI thread without it; that no answer carries a CORS
// header; that a 200 is the event stream or a JSON object.
#include "control/control_server.h"
#include "fuzz_check.h"
#include "http_exchange.h"
#include "stand_in_ui.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

using namespace http_exchange;

namespace {

constexpr std::string_view TOKEN = "fuzz-token-0123456789";

std::atomic<int> actions{0};

int server_port()
{
    // Never stopped: the server and its stand-in UI thread live as long as
    // the fuzzing process.
    static ControlServer* const server = [] {
        static char name[] = "fuzz_control_http";
        QObject* context = stand_in_ui(name);
        ControlServer::Limits limits;
        // A request cut short ends soon: each costs the run this long.
        limits.request_timeout = std::chrono::milliseconds(200);
        auto* started = new ControlServer(
            context,
            [](control_api::Action action, const QString&, ControlServer::Reply reply) {
                ++actions;
                if (action == control_api::Action::Start)
                    reply({409, R"({"error":"No API key"})"});
                else
                    reply({200, R"({"running":false})"});
            },
            limits);
        control_api::State state;
        state.languages = {{QStringLiteral("English"), QStringLiteral("off"), {}}};
        started->set_state(state);
        started->lane_sink(0).caption_changed(QStringLiteral("Góðan daginn \"vinir\" 😀"));
        CHECK(
            started->start(0, false, QString::fromLatin1(TOKEN.data(), qsizetype(TOKEN.size()))).has_value());
        return started;
    }();
    return server->port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const int port = server_port();
    const int actions_before = actions.load();
    std::string stream = exchange(port, request);
    const bool has_token = request.find(TOKEN) != std::string_view::npos;
    // The answer to an action comes after the call; the call is counted first.
    CHECK(actions.load() == actions_before || (has_token && first_word(request) == "POST"));
    if (stream.empty())
        return 0; // never a whole request: closed at its time-out

    Response r = take_response(stream);
    CHECK(stream.empty());
    CHECK(r.head.find("Access-Control") == std::string::npos);
    switch (r.status) {
    case 200:
        CHECK(has_token);
        if (header(r, "Content-Type") == "text/event-stream") {
            CHECK(r.body.starts_with("retry: 1000\n\ndata: {") && r.body.ends_with("}\n\n"));
        } else {
            CHECK(header(r, "Content-Type") == "application/json; charset=utf-8");
            CHECK(nlohmann::json::parse(r.body, nullptr, false).is_object());
        }
        break;
    case 404:
    case 405:
    case 409:
    case 413:
        CHECK(has_token);
        break;
    case 401:
        CHECK(header(r, "WWW-Authenticate") == "Bearer");
        break;
    case 400:
    case 421: // a Host that names another computer
    case 431:
        break;
    default:
        std::fprintf(stderr, "unexpected status %d\n", r.status);
        std::abort();
    }
    return 0;
}
