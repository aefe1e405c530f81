#include "relay/relay_protocol.h"

#include "base/bounded_json.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace relay {
namespace {

bool is_lower_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::uint64_t> parse_u64(std::string_view s)
{
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// The value of `name` in a query string; no percent-decoding, since no
// valid language or ID needs it.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<PublishEvent> event_from_json(const nlohmann::json& j)
{
    if (!j.is_object())
        return std::nullopt;
    const auto seq = j.find("seq");
    const auto lang = j.find("lang");
    const auto text = j.find("text");
    if (seq == j.end() || !seq->is_number_unsigned() || lang == j.end() || !lang->is_string()
        || text == j.end() || !text->is_string())
        return std::nullopt;
    PublishEvent e;
    e.seq = seq->get<std::uint64_t>();
    e.lang = lang->get<std::string>();
    e.text = text->get<std::string>();
    if (const auto t = j.find("t"); t != j.end()) {
        if (!t->is_number())
            return std::nullopt;
        e.t = t->get<double>();
    }
    if (e.seq == 0 || !valid_language(e.lang) || e.text.size() > MAX_TEXT_BYTES)
        return std::nullopt;
    return e;
}

} // namespace

bool valid_event_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!is_lower_alnum(c) && c != '-' && c != '_')
            return false;
    return true;
}

bool valid_language(std::string_view lang)
{
    // A primary subtag of 2-3 letters, then at most two subtags of 2-8
    // letters or digits.
    std::size_t part = 0;
    while (true) {
        const auto dash = lang.find('-');
        const std::string_view sub = lang.substr(0, dash);
        const std::size_t lo = 2, hi = part == 0 ? 3 : 8;
        if (sub.size() < lo || sub.size() > hi)
            return false;
        for (const char c : sub)
            if (!is_alpha(c) && (part == 0 || c < '0' || c > '9'))
                return false;
        if (dash == std::string_view::npos)
            return true;
        if (++part > 2)
            return false;
        lang.remove_prefix(dash + 1);
    }
}

Route parse_target(std::string_view target)
{
    Route r;
    const auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    if (!path.starts_with("/e/"))
        return r;
    path.remove_prefix(3);
    const auto slash = path.find('/');
    const std::string_view event = path.substr(0, slash);
    if (!valid_event_name(event))
        return r;
    const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    if (rest.empty() || rest == "/")
        r.kind = RouteKind::Page;
    else if (rest == "/events")
        r.kind = RouteKind::Events;
    else if (rest == "/caption")
        r.kind = RouteKind::Caption;
    else if (rest == "/languages")
        r.kind = RouteKind::Languages;
    else if (rest == "/publish")
        r.kind = RouteKind::Publish;
    else
        return r;
    r.event = std::string(event);
    if (const auto lang = query_value(query, "lang"))
        r.lang = std::string(*lang);
    if (const auto after = query_value(query, "after"))
        r.after = std::string(*after);
    return r;
}

std::optional<StreamId> parse_stream_id(std::string_view text)
{
    const auto dash = text.find('-');
    const auto ms = parse_u64(text.substr(0, dash));
    if (!ms)
        return std::nullopt;
    if (dash == std::string_view::npos)
        return StreamId{*ms, 0};
    const auto n = parse_u64(text.substr(dash + 1));
    if (!n)
        return std::nullopt;
    return StreamId{*ms, *n};
}

std::string event_id_text(StreamId id)
{
    return id.n == 0 ? std::to_string(id.ms) : redis_id_text(id);
}

std::string redis_id_text(StreamId id)
{
    return std::to_string(id.ms) + '-' + std::to_string(id.n);
}

std::optional<std::vector<PublishEvent>> parse_publish_body(
    std::string_view body, std::string_view primary_lang)
{
    if (body.size() > MAX_PUBLISH_BODY)
        return std::nullopt;
    std::vector<PublishEvent> events;
    std::size_t lines = 0;
    while (!body.empty()) {
        const auto nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        ++lines;
        const auto j = parse_bounded_json<nlohmann::json>(line.data(), line.data() + line.size(), 4);
        if (j.is_discarded())
            return std::nullopt;
        // The hosted-relay form: one object with "text" alone.
        if (lines == 1 && j.is_object() && j.size() == 1 && j.contains("text")
            && body.find_first_not_of("\r\n ") == std::string_view::npos) {
            if (!j["text"].is_string() || !valid_language(primary_lang))
                return std::nullopt;
            PublishEvent e;
            e.lang = std::string(primary_lang);
            e.text = j["text"].get<std::string>();
            if (e.text.size() > MAX_TEXT_BYTES)
                return std::nullopt;
            events.push_back(std::move(e));
            return events;
        }
        auto e = event_from_json(j);
        if (!e || events.size() >= MAX_EVENTS_PER_BATCH)
            return std::nullopt;
        events.push_back(std::move(*e));
    }
    if (events.empty())
        return std::nullopt;
    return events;
}

std::optional<std::string_view> bearer_token(std::string_view authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = authorization[i];
        const char want = scheme[i];
        if ((c | 0x20) != (want | 0x20))
            return std::nullopt;
    }
    std::string_view token = authorization.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    if (token.empty())
        return std::nullopt;
    return token;
}

bool tokens_equal(std::string_view a, std::string_view b)
{
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    // Keeps the compiler from ending the loop at the first difference.
    volatile unsigned sink = diff;
    return sink == 0 && !a.empty();
}

std::string event_json(StreamId id, std::string_view lang, std::string_view text, double t)
{
    nlohmann::json j;
    if (id.n == 0)
        j["seq"] = id.ms;
    else
        j["seq"] = redis_id_text(id);
    j["lang"] = lang;
    j["text"] = text;
    j["t"] = t;
    // Text from a publisher that is not UTF-8 is shown with replacement
    // characters rather than stopping the stream.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string sse_frame(StreamId id, std::string_view json)
{
    std::string f;
    f.reserve(json.size() + 32);
    f += "id: ";
    f += event_id_text(id);
    f += "\ndata: ";
    f += json;
    f += "\n\n";
    return f;
}

std::string stream_key(std::string_view event, std::string_view lang)
{
    return "dz:e:" + std::string(event) + ":s:" + std::string(lang);
}

std::string languages_key(std::string_view event)
{
    return "dz:e:" + std::string(event) + ":langs";
}

std::string gap_key(std::string_view event, std::string_view lang)
{
    return "dz:e:" + std::string(event) + ":gap:" + std::string(lang);
}

GapRule gap_rule(std::uint64_t last, std::uint64_t first, std::optional<std::uint64_t> held_back)
{
    if (first == last + 1)
        return GapRule::Store;
    return held_back == first ? GapRule::TakeGap : GapRule::HoldBack;
}

} // namespace relay
