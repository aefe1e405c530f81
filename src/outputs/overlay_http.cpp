#include "outputs/overlay_http.h"

#include "net/http_answer.h"

namespace overlay_http {
namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string decoded_path(std::string_view target)
{
    const std::size_t end = target.find_first_of("?#");
    const std::string_view raw = target.substr(0, end);
    std::string path;
    path.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int high = hex_value(raw[i + 1]);
            const int low = hex_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                path += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        path += raw[i];
    }
    return path;
}

Route route(std::string_view method, std::string_view target)
{
    if (method != "GET")
        return Route::NotImplemented;
    const std::string path = decoded_path(target);
    if (path == "/" || path == "/index.html")
        return Route::Page;
    if (path.starts_with("/caption"))
        return Route::Caption;
    if (path == "/events")
        return Route::Events;
    if (path == "/live")
        return Route::Live;
    if (path == "/languages")
        return Route::Languages;
    if (path == "/listen")
        return Route::Listen;
    return Route::NotFound;
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name)
{
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

namespace {

// A plain decimal numeral within [low, high].
std::optional<int> small_number(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n >= low && n <= high ? std::optional<int>(n) : std::nullopt;
}

} // namespace

tl::expected<std::optional<captions::layout::Style>, std::monostate> asked_layout(std::string_view target)
{
    using captions::layout::Mode;
    const auto lines = query_value(target, "lines");
    const auto chars = query_value(target, "chars");
    const auto mode = query_value(target, "mode");
    if (!lines && !chars && !mode)
        return std::nullopt;
    captions::layout::Style style;
    if (lines) {
        const auto n = small_number(*lines, 1, 4);
        if (!n)
            return tl::unexpected(std::monostate{});
        style.lines = *n;
    }
    if (chars) {
        const auto n = small_number(*chars, 20, 80);
        if (!n)
            return tl::unexpected(std::monostate{});
        style.chars = *n;
    }
    if (mode) {
        if (*mode == "rollup")
            style.mode = Mode::RollUp;
        else if (*mode == "blocks" || *mode == "popon")
            style.mode = Mode::PopOn;
        else
            return tl::unexpected(std::monostate{});
    }
    return captions::layout::clamped(style);
}

const std::string& voice_stream_head()
{
    static const std::string head = net::http_answer({.content_type = "audio/mpeg",
        .content_length = false,
        .extra_headers = "X-Accel-Buffering: no\r\n"});
    return head;
}

std::string ok_response(std::string_view content_type, std::string_view body)
{
    return net::http_answer({.content_type = content_type, .body = body});
}

std::string status_response(int status)
{
    return net::http_answer({.status = status, .no_store = false});
}

std::string busy_response()
{
    return net::http_answer({.status = 503, .no_store = false, .extra_headers = "Retry-After: 5\r\n"});
}

std::string_view unknown_language_response()
{
    static const std::string r = net::http_answer(
        {.status = 404, .content_type = "application/json", .body = R"({"error": "unknown language"})"});
    return r;
}

std::string_view keepalive_comment()
{
    return ":\n\n";
}

} // namespace overlay_http
