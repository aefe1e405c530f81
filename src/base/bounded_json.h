#pragma once

#include <nlohmann/json.hpp>

// JSON the program does not write itself (the settings file, a peer's
// reply, a frame from the service) is untrusted and nests at most this deep.
// Copying or writing a value recurses once per level, so a file or reply
// nested tens of thousands of levels deep would overflow the stack; none of
// the formats read here nests more than a few levels.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses untrusted [begin, end) as JSON with a depth bound; the result is
// discarded (is_discarded()) when the text is not JSON or nests deeper than
// max_depth. Never throws on bad input.
template <class JsonT>
JsonT parse_bounded_json(const char* begin, const char* end, int max_depth = MAX_JSON_DEPTH)
{
    bool too_deep = false;
    JsonT parsed = JsonT::parse(
        begin, end,
        [&too_deep, max_depth](int depth, typename JsonT::parse_event_t, JsonT&) {
            if (depth > max_depth)
                too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep)
        return JsonT(JsonT::value_t::discarded);
    return parsed;
}
