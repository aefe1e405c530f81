#pragma once

#include <string>
#include <string_view>

// The bytes of the servers' HTTP/1.1 answers, written one way for both (the
// caption server and the show-control API). Both take one request per
// connection, so every answer closes its connection, event streams too.
// Pure functions, any thread.
namespace net {

struct HttpAnswer {
    int status = 200;
    // No Content-Type header when empty.
    std::string_view content_type{};
    std::string_view body{};
    // Cache-Control: no-store. Captions and state change by the second; a
    // cached copy would be stale.
    bool no_store = true;
    // Content-Length: the body's size. Off for an event stream, whose body
    // runs until the connection ends.
    bool content_length = true;
    // More header lines, each ending in "\r\n".
    std::string_view extra_headers{};
};

// The status line, then the headers in the order the caption server's
// clients and tests have always seen (sorted by name): Cache-Control,
// Connection, Content-Length, Content-Type; then extra_headers, an empty
// line and the body.
std::string http_answer(const HttpAnswer& answer);

// The reason phrase of `status`: the standard one for those the servers
// send, the status class's name for any other.
std::string_view reason_phrase(int status);

// The head of a Server-Sent Events stream, up to the first event: the
// browser is asked to come back within a second after a cut.
const std::string& event_stream_head();
// One event whose data is `line` (no line break in it).
std::string stream_event(std::string_view line);

} // namespace net
