#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The show-control API's rules, apart from its sockets: which request is
// which action, who may ask, what a body says. Pure functions, any thread.
namespace control_api {

// Request bodies larger than this are refused unread (413).
inline constexpr std::size_t MAX_BODY_BYTES = 4096;

enum class Action {
    Start,
    Stop,
    Clear, // captions hidden (the main window's Clear)
    Show, // captions shown again
    Mute,
    Unmute,
    ToggleMute,
    Language, // body {"name": "<a language of the table>"}
    Speaker, // body {"name": "<who speaks>"}; "" for nobody named
};

enum class Kind {
    State, // GET /api/v1/state
    StateEvents, // GET /api/v1/state/events
    Act, // POST /api/v1/<action>
    NotFound,
    MethodNotAllowed, // a known path with the other method
};

struct Route {
    Kind kind = Kind::NotFound;
    std::optional<Action> action;
};

// The action named by the last part of its HTTP path or OSC address
// ("start", "toggle-mute", "language"); none for another name.
std::optional<Action> action_named(std::string_view name);

// The route of a request. Only the path decides (a query is ignored); no
// escapes are decoded, so "/api/v1/%73top" is no action.
Route route(std::string_view method, std::string_view target);

// Whether an Authorization header carries `token` as "Bearer <token>". The
// comparison takes the same time whatever the header holds, so that its
// duration tells nothing of the token. An empty token authorizes nothing.
bool authorized(std::string_view authorization, std::string_view token);

// Whether the action takes a name ({"name": …} over HTTP, a string over OSC).
bool takes_name(Action action);

// The name in a /language or /speaker body ({"name": "Spanish"}); none when
// the body is not such an object. Whether the name is a language is the
// caller's rule (the main bar's).
std::optional<QString> body_name(std::string_view body);

// What GET /api/v1/state answers, gathered on the UI thread (the captions
// where they are kept).
struct State {
    bool running = false;
    QString status; // the status line's text, its dot's colour apart
    QString colour; // "grey", "green", "amber" or "red"
    QString primary; // "Translate to"
    QStringList extra; // the further languages of the run (or, without a run, the saved ones)
    bool muted = false;
    bool captions_hidden = false;
    QString speaker; // named by the operator; empty: nobody
    struct Language {
        QString name;
        QString connection; // "live", "connecting", "reconnecting", "failed", "off"
        QString caption; // what the outputs show now
        std::size_t listeners = 0; // phones hearing its voice
        double lag_s = 0.0; // how far behind live its audio is sent
        double caption_lag_s = 0.0; // how late its newest caption came (estimated)
        double skipped_s = 0.0; // audio skipped in the run to stay near live
        bool operator==(const Language&) const = default;
    };
    std::vector<Language> languages; // of the run, the primary first
    QString overlay_url; // empty while the caption server is off
    QString audience_url;
    bool operator==(const State&) const = default;
};

// The state as a JSON object, on one line.
std::string state_json(const State& state);

} // namespace control_api
