#pragma once

#include "captions/layout.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The caption server's answers and the rule that picks one, kept apart from
// the sockets so the rule reads in one place; net/http_answer writes the
// bytes. Pure functions, any thread.
namespace overlay_http {

enum class Route {
    Page, // "/" and "/index.html": the overlay page
    Caption, // every path that begins with "/caption": the caption JSON
    Events, // "/events": the caption as Server-Sent Events
    Live, // "/live": the audience page for phones
    Languages, // "/languages": the active languages as JSON
    Listen, // "/listen": a language's translated voice as an MP3 stream
    NotFound,
    NotImplemented, // any method but GET
};

// The answer to a request with this method and target. Only the path
// decides, after its %XX escapes are decoded; the query picks the language
// (query_value), never the route.
Route route(std::string_view method, std::string_view target);

// The value of the first query parameter `name` of a request target, as
// sent (not decoded): "" for a bare "name" or "name="; none when absent.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);

// The caption layout a request for the caption or its events asks for with
// ?lines=1..4&chars=20..80&mode=rollup|blocks ("popon" too); a parameter
// left out takes 2 lines of 42 columns, rolling up. None when the request
// names none of the three: the caption as it comes. Unexpected on a value
// out of range or unknown (a 400).
tl::expected<std::optional<captions::layout::Style>, std::monostate> asked_layout(std::string_view target);

// The path of a request target: what comes before '?' or '#', %XX escapes
// decoded (an escape that is not two hex digits stays as it is).
std::string decoded_path(std::string_view target);

// A whole 200 answer with its body, uncached.
std::string ok_response(std::string_view content_type, std::string_view body);
// A whole answer without a body: 400, 404, 414, 431, 501, 503.
std::string status_response(int status);
// 503 when the server or the client's share of it is full, with
// Retry-After: 5.
std::string busy_response();
// The 404 for a language that is not active, with a JSON body.
std::string_view unknown_language_response();

// The head of a voice stream: MP3 until the connection ends.
const std::string& voice_stream_head();

// A comment line that keeps proxies and phones from closing a quiet stream.
std::string_view keepalive_comment();

} // namespace overlay_http
