// libFuzzer target for HTTP requests to the caption server. The input is the
// raw bytes a client sends on one connection. The real server (its request
// parsing and routing compiled here with the fuzzer's coverage) runs in this
// process on a loopback port and each input goes over a fresh connection. An
// empty line follows it, so that a request cut short ends at once instead of
// at the server's head time-out. Checks that every request gets exactly one
// answer; that its status is one the server gives (200, 404, 501, or 400,
// 414, 431 for a malformed or oversized head), never a server error; that
// only GET is ever served; that a 200 is the whole overlay or audience page,
// the language list, the caption JSON uncached with a matching
// Content-Length, or the event stream, which is left open. The server has a
// primary and an extra language, and the captions of a lane that is no
// longer listed: the extra language's caption comes only to a request that
// names it, the unlisted lane's never, and a 404 is bare or the unknown
// language's JSON. A request that may ask for a caption layout (lines=,
// chars=, mode=) may get that layout's blank screen, or a 503 once a lane
// lays out as many styles as it may.
#include "fuzz_check.h"
#include "http_exchange.h"
#include "outputs/ascii_json.h"
#include "outputs/live_page.h"
#include "outputs/obs_page.h"
#include "outputs/overlay_server.h"
#include "settings/config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace http_exchange;

namespace {

const QString CAPTION = QStringLiteral("Góðan daginn, \"vinir\" \\ 😀");
const QString SPANISH = QStringLiteral("Buenos días");
const QString UNLISTED = QStringLiteral("Bonjour");
const std::string LANGUAGES
    = R"({"languages": [{"code": "is", "name": "Icelandic"}, {"code": "es", "name": "Spanish"}], "live": false})";
const std::string UNKNOWN_LANGUAGE = R"({"error": "unknown language"})";

int server_port()
{
    // Never stopped: the server lives as long as the fuzzing process.
    static OverlayServer* const server = [] {
        auto* started = new OverlayServer;
        started->set_languages({{QStringLiteral("is"), QStringLiteral("Icelandic")},
            {QStringLiteral("es"), QStringLiteral("Spanish")},
            {QStringLiteral("fr"), QStringLiteral("French")}});
        started->set_languages({{QStringLiteral("is"), QStringLiteral("Icelandic")},
            {QStringLiteral("es"), QStringLiteral("Spanish")}});
        started->caption_changed(CAPTION);
        started->lane_sink(1).caption_changed(SPANISH);
        started->lane_sink(2).caption_changed(UNLISTED);
        const Config config(Json{{"obs_port", 0}});
        CHECK(started->start_obs_server(config).has_value());
        CHECK(started->port() > 0);
        return started;
    }();
    return server->port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The server's kernel holds back a connection with no bytes for seconds.
    if (size == 0)
        return 0;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    std::string stream = exchange(server_port(), request);

    Response r = take_response(stream);
    // One request per connection: nothing after the one answer.
    CHECK(stream.empty());

    std::string lower(request);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool names_spanish = lower.find("lang=es") != std::string::npos;
    const bool may_lay_out = lower.find("lines=") != std::string::npos
        || lower.find("chars=") != std::string::npos || lower.find("mode=") != std::string::npos;
    switch (r.status) {
    case 200: {
        CHECK(first_word(request) == "GET");
        CHECK(header(r, "Cache-Control") == "no-store");
        CHECK(!header(r, "Content-Range"));
        std::string caption = r.body;
        if (header(r, "Content-Type") == "text/event-stream") {
            const std::string_view head = "retry: 1000\n\ndata: ";
            CHECK(caption.starts_with(head) && caption.ends_with("\n\n"));
            caption = caption.substr(head.size(), caption.size() - head.size() - 2);
        } else if (r.body == OBS_PAGE || r.body == LIVE_PAGE || r.body == LANGUAGES) {
            break;
        }
        CHECK(caption == caption_json(CAPTION) || (caption == caption_json(SPANISH) && names_spanish)
            || (caption == caption_json(QString()) && may_lay_out));
        break;
    }
    case 503:
        CHECK(may_lay_out && header(r, "Retry-After") == "5");
        break;
    case 501:
        CHECK(first_word(request) != "GET");
        break;
    case 404:
        CHECK(r.body.empty()
            || (r.body == UNKNOWN_LANGUAGE && header(r, "Content-Type") == "application/json"));
        break;
    case 400:
    case 414:
    case 421: // a Host that names another computer
    case 431:
        break;
    default:
        std::fprintf(stderr, "unexpected status %d\n", r.status);
        std::abort();
    }
    return 0;
}
