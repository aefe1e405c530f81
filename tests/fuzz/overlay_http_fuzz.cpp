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
// language's JSON.
#include "fuzz_check.h"
#include "outputs/ascii_json.h"
#include "outputs/live_page.h"
#include "outputs/obs_page.h"
#include "outputs/overlay_server.h"
#include "settings/config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

const QString CAPTION = QStringLiteral("Góðan daginn, \"vinir\" \\ 😀");
const QString SPANISH = QStringLiteral("Buenos días");
const QString UNLISTED = QStringLiteral("Bonjour");
const std::string LANGUAGES
    = R"({"languages": [{"code": "is", "name": "Icelandic"}, {"code": "es", "name": "Spanish"}]})";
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
        CHECK(!started->start_obs_server(config).has_value());
        CHECK(started->port() > 0);
        return started;
    }();
    return server->port();
}

// Sends `request` and an empty line, and reads until the server closes. A
// reset after the answer (the server closed with request bytes still unread)
// ends the answer too.
std::string exchange(std::string_view input)
{
    std::string request(input);
    request += "\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server_port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each run makes a few hundred thousand connections: a reset at close
    // keeps them from piling up in TIME_WAIT and using up the local ports,
    // and a brief shortage of ports (other tests on the machine) is waited out.
    const linger reset{1, 0};
    CHECK(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
    for (int attempt = 0;; ++attempt) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if ((errno == EADDRNOTAVAIL || errno == EAGAIN || errno == EINTR) && attempt < 200) {
            ::usleep(10000);
            continue;
        }
        std::perror("connect to the overlay server");
        std::abort();
    }

    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The server may answer and close before it has read everything.
        if (n < 0 && (errno == ECONNRESET || errno == EPIPE))
            break;
        CHECK(n > 0);
        sent += static_cast<std::size_t>(n);
    }

    std::string answer;
    char buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The server's own time-outs are 1 s; far longer means it hangs.
        const int ready = ::poll(&p, 1, 5000);
        if (ready < 0 && errno == EINTR)
            continue;
        CHECK(ready == 1);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            break;
        CHECK(n > 0);
        answer.append(buffer, static_cast<std::size_t>(n));
        // An event stream stays open: its first event is the whole answer.
        if (answer.find("\r\nContent-Type: text/event-stream\r\n") != std::string::npos
            && answer.ends_with("}\n\n"))
            break;
    }
    ::close(fd);
    return answer;
}

// The method as the request line gives it: its first word, blanks before it
// skipped.
std::string_view first_word(std::string_view request)
{
    const std::size_t start = request.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = request.find_first_of(" \t\r\n", start);
    return request.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

struct Response {
    int status = 0;
    std::string head; // status line and headers, each line ending in CRLF
    std::string body;
};

std::optional<std::string> header(const Response& r, std::string_view name)
{
    std::size_t at = r.head.find("\r\n");
    while (at != std::string::npos && at + 2 < r.head.size()) {
        const std::size_t end = r.head.find("\r\n", at + 2);
        const std::string_view line(r.head.data() + at + 2, end - at - 2);
        if (line.size() > name.size() && line[name.size()] == ':'
            && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        at = end;
    }
    return std::nullopt;
}

// Splits off one response from the front of `stream`.
Response take_response(std::string& stream)
{
    Response r;
    CHECK(stream.compare(0, 9, "HTTP/1.1 ") == 0);
    const std::size_t end = stream.find("\r\n\r\n");
    CHECK(end != std::string::npos);
    r.head = stream.substr(0, end + 2);
    r.status = std::atoi(stream.c_str() + 9);
    stream.erase(0, end + 4);
    if (r.status < 200)
        return r; // an interim answer has no body
    if (const auto length = header(r, "Content-Length")) {
        const std::size_t n = std::stoul(*length);
        CHECK(n <= stream.size());
        r.body = stream.substr(0, n);
        stream.erase(0, n);
    } else {
        r.body = std::move(stream);
        stream.clear();
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The server's kernel holds back a connection with no bytes for seconds.
    if (size == 0)
        return 0;
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    std::string stream = exchange(request);

    Response r = take_response(stream);
    // One request per connection: nothing after the one answer.
    CHECK(stream.empty());

    std::string lower(request);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool names_spanish = lower.find("lang=es") != std::string::npos;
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
        CHECK(caption == caption_json(CAPTION) || (caption == caption_json(SPANISH) && names_spanish));
        break;
    }
    case 501:
        CHECK(first_word(request) != "GET");
        break;
    case 404:
        CHECK(r.body.empty()
            || (r.body == UNKNOWN_LANGUAGE && header(r, "Content-Type") == "application/json"));
        break;
    case 400:
    case 414:
    case 431:
        break;
    default:
        std::fprintf(stderr, "unexpected status %d\n", r.status);
        std::abort();
    }
    return 0;
}
