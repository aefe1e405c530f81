#include "outputs/overlay_http.h"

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

std::string_view reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// The header names stay in the order the overlay has always sent them
// (sorted), which its clients and tests have seen for years.
std::string response(int status, std::string_view content_type, std::string_view body)
{
    std::string r;
    r.reserve(120 + body.size());
    r += "HTTP/1.1 " + std::to_string(status) + " ";
    r += reason(status);
    r += "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: ";
    r += std::to_string(body.size());
    r += "\r\nContent-Type: ";
    r += content_type;
    r += "\r\n\r\n";
    r += body;
    return r;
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

std::string ok_response(std::string_view content_type, std::string_view body)
{
    return response(200, content_type, body);
}

std::string status_response(int status)
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + " ";
    r += reason(status);
    r += "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    return r;
}

std::string_view unknown_language_response()
{
    static const std::string r = response(404, "application/json", R"({"error": "unknown language"})");
    return r;
}

std::string_view events_head()
{
    // X-Accel-Buffering stops a reverse proxy from holding events back;
    // retry asks the browser to come back within a second after a cut.
    return "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Type: text/event-stream\r\nX-Accel-Buffering: no\r\n\r\n"
           "retry: 1000\n\n";
}

std::string event(std::string_view caption_json)
{
    // The JSON is pure ASCII on one line, so one data line carries it.
    std::string e;
    e.reserve(caption_json.size() + 8);
    e += "data: ";
    e += caption_json;
    e += "\n\n";
    return e;
}

std::string_view keepalive_comment()
{
    return ":\n\n";
}

} // namespace overlay_http
