#include "net/http_answer.h"

namespace net {

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        break;
    }
    switch (status / 100) {
    case 1:
        return "Informational";
    case 2:
        return "Success";
    case 3:
        return "Redirection";
    case 4:
        return "Client Error";
    case 5:
        return "Server Error";
    default:
        return "Unknown";
    }
}

std::string http_answer(const HttpAnswer& a)
{
    std::string r;
    r.reserve(160 + a.extra_headers.size() + a.body.size());
    r += "HTTP/1.1 ";
    r += std::to_string(a.status);
    r += ' ';
    r += reason_phrase(a.status);
    r += "\r\n";
    if (a.no_store)
        r += "Cache-Control: no-store\r\n";
    r += "Connection: close\r\n";
    if (a.content_length) {
        r += "Content-Length: ";
        r += std::to_string(a.body.size());
        r += "\r\n";
    }
    if (!a.content_type.empty()) {
        r += "Content-Type: ";
        r += a.content_type;
        r += "\r\n";
    }
    r += a.extra_headers;
    r += "\r\n";
    r += a.body;
    return r;
}

const std::string& event_stream_head()
{
    // X-Accel-Buffering stops a reverse proxy from holding events back.
    static const std::string head = http_answer({.content_type = "text/event-stream",
        .body = "retry: 1000\n\n",
        .content_length = false,
        .extra_headers = "X-Accel-Buffering: no\r\n"});
    return head;
}

std::string stream_event(std::string_view line)
{
    std::string e;
    e.reserve(line.size() + 8);
    e += "data: ";
    e += line;
    e += "\n\n";
    return e;
}

} // namespace net
