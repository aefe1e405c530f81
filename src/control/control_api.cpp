/*
 * Turns the parts of a control request into decisions, with no socket and no state kept between
 * calls. A target becomes a Route, with its action looked up in one name table; the Authorization
 * header is checked against the token; a body gives up its name. The hub's connection asks for the
 * token check before the route, and reads a name only for actions that take one. In the other
 * direction, a State snapshot becomes the JSON text used for single answers and stream events
 * alike.
 */
#include "control/control_api.h"

#include "base/bounded_json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

namespace control_api {

namespace {

constexpr std::string_view PREFIX = "/api/v1/";

struct Named {
    std::string_view path;
    Action action;
};

// The count must match the rows: an extra row does not compile, while a missing one leaves an
// entry with an empty path and the first action, so "/api/v1/" would mean Start.
constexpr std::array<Named, 9> ACTIONS{{
    {"start", Action::Start},
    {"stop", Action::Stop},
    {"clear", Action::Clear},
    {"show", Action::Show},
    {"mute", Action::Mute},
    {"unmute", Action::Unmute},
    {"toggle-mute", Action::ToggleMute},
    {"language", Action::Language},
    {"speaker", Action::Speaker},
}};

// The result is a view into `target`, cut at the first ? or #: "/api/v1/stop?x=1" gives
// "/api/v1/stop".
std::string_view path_of(std::string_view target)
{
    const auto end = target.find_first_of("?#");
    return end == std::string_view::npos ? target : target.substr(0, end);
}

} // namespace

std::optional<Action> action_named(std::string_view name)
{
    for (const Named& named : ACTIONS) {
        if (name == named.path)
            return named.action;
    }
    return std::nullopt;
}

Route route(std::string_view method, std::string_view target)
{
    const std::string_view path = path_of(target);
    if (!path.starts_with(PREFIX))
        return {};
    const std::string_view rest = path.substr(PREFIX.size());
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (rest == "state" || rest == "state/events") {
        if (!get)
            return {Kind::MethodNotAllowed, std::nullopt};
        return {rest == "state" ? Kind::State : Kind::StateEvents, std::nullopt};
    }
    // The action is kept even when the method is wrong: GET on "stop" gives MethodNotAllowed with
    // Stop, from which the connection answers "Allow: POST". The state paths leave it empty, which
    // yields "Allow: GET".
    if (const auto action = action_named(rest))
        return {post ? Kind::Act : Kind::MethodNotAllowed, action};
    return {};
}

bool authorized(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view SCHEME = "Bearer ";
    // Without this, "Bearer " with nothing after it would match an empty token: equal lengths, and
    // no byte to compare.
    if (token.empty())
        return false;
    // Every byte of the token is compared whatever the header holds; only
    // the lengths (not secret) end it early.
    // The scheme's name is case-insensitive (RFC 9110), as some clients write it.
    const bool scheme = authorization.size() >= SCHEME.size()
        && std::equal(SCHEME.begin(), SCHEME.end(), authorization.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a))
                   == std::tolower(static_cast<unsigned char>(b));
           });
    const std::string_view given = scheme ? authorization.substr(SCHEME.size()) : std::string_view();
    // A header without the scheme leaves `given` empty, so the difference starts at 1; the OR
    // below can add bits but not clear them.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}

bool takes_name(Action action)
{
    return action == Action::Language || action == Action::Speaker;
}

std::optional<QString> body_name(std::string_view body)
{
    if (body.size() > MAX_BODY_BYTES)
        return std::nullopt;
    const auto parsed = parse_bounded_json<nlohmann::json>(body.data(), body.data() + body.size());
    if (!parsed.is_object())
        return std::nullopt;
    const auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string())
        return std::nullopt;
    // An empty string is still a name: {"name": ""} returns an empty QString, distinct from the
    // nullopt of a bad body.
    return QString::fromStdString(name->get<std::string>());
}

std::string state_json(const State& state)
{
    const auto text = [](const QString& s) { return s.toStdString(); };
    // Made an array explicitly, so that no languages reads as [] and not null.
    nlohmann::ordered_json languages = nlohmann::ordered_json::array();
    for (const State::Language& language : state.languages) {
        languages.push_back({{"name", text(language.name)}, {"connection", text(language.connection)},
            {"caption", text(language.caption)}, {"listeners", language.listeners}, {"lag_s", language.lag_s},
            {"caption_lag_s", language.caption_lag_s}, {"skipped_s", language.skipped_s}});
    }
    nlohmann::ordered_json extra = nlohmann::ordered_json::array();
    for (const QString& name : state.extra)
        extra.push_back(text(name));
    const nlohmann::ordered_json json{
        {"running", state.running},
        {"status", {{"text", text(state.status)}, {"colour", text(state.colour)}}},
        {"primary_language", text(state.primary)},
        {"extra_languages", std::move(extra)},
        {"muted", state.muted},
        {"captions_hidden", state.captions_hidden},
        {"speaker", state.speaker.isEmpty() ? nullptr : nlohmann::ordered_json(text(state.speaker))},
        {"languages", std::move(languages)},
        {"overlay_url",
            state.overlay_url.isEmpty() ? nullptr : nlohmann::ordered_json(text(state.overlay_url))},
        {"audience_url",
            state.audience_url.isEmpty() ? nullptr : nlohmann::ordered_json(text(state.audience_url))},
    };
    // Non-ASCII as is (UTF-8); a caption cut mid-character cannot stop the answer.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace control_api
