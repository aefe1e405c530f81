/*
 * Checks the control API's request handling through its free functions, with no server or socket.
 * Tables of cases drive the routing and bearer-token checks, and each failure prints the input
 * that caused it. The remaining tests feed JSON bodies to the language-name parser and compare a
 * filled-in state with its exact serialized text. No state is shared between the tests, so they
 * can run in any order.
 */
#include "control/control_api.h"

#include <gtest/gtest.h>

using namespace control_api;

// The path is matched literally once the query is cut off: `?x=1` changes nothing, while a
// trailing slash or `%73` in place of `s` gives NotFound because nothing is decoded.
TEST(ControlApi, RoutesTakeThePathAndTheMethod)
{
    const struct {
        const char* method;
        const char* target;
        Kind kind;
        // Filled in even when the method is refused: GET on `/api/v1/start` yields
        // MethodNotAllowed together with Start.
        std::optional<Action> action;
    } cases[] = {
        {"GET", "/api/v1/state", Kind::State, std::nullopt},
        {"GET", "/api/v1/state?x=1", Kind::State, std::nullopt},
        {"GET", "/api/v1/state/events", Kind::StateEvents, std::nullopt},
        {"POST", "/api/v1/state", Kind::MethodNotAllowed, std::nullopt},
        {"POST", "/api/v1/start", Kind::Act, Action::Start},
        {"POST", "/api/v1/stop", Kind::Act, Action::Stop},
        {"POST", "/api/v1/clear", Kind::Act, Action::Clear},
        {"POST", "/api/v1/show", Kind::Act, Action::Show},
        {"POST", "/api/v1/mute", Kind::Act, Action::Mute},
        {"POST", "/api/v1/unmute", Kind::Act, Action::Unmute},
        {"POST", "/api/v1/toggle-mute", Kind::Act, Action::ToggleMute},
        {"POST", "/api/v1/language", Kind::Act, Action::Language},
        {"POST", "/api/v1/speaker", Kind::Act, Action::Speaker},
        {"GET", "/api/v1/start", Kind::MethodNotAllowed, Action::Start}, // a link must not start a run
        {"POST", "/api/v1/%73tart", Kind::NotFound, std::nullopt},
        {"POST", "/api/v1/start/", Kind::NotFound, std::nullopt},
        {"POST", "/api/v2/start", Kind::NotFound, std::nullopt},
        {"GET", "/", Kind::NotFound, std::nullopt},
    };
    for (const auto& c : cases) {
        const Route r = route(c.method, c.target);
        EXPECT_EQ(r.kind, c.kind) << c.method << ' ' << c.target;
        EXPECT_EQ(r.action, c.action) << c.method << ' ' << c.target;
    }
}

// The scheme word matches in any case, but the token must match exactly, including its case and
// length. A second space after the scheme counts as a mismatch.
TEST(ControlApi, OnlyTheExactBearerTokenIsLetIn)
{
    const std::string token = "abc123";
    const struct {
        const char* header;
        bool in;
    } cases[] = {
        {"Bearer abc123", true},
        {"Bearer abc12", false},
        {"Bearer abc1234", false},
        {"Bearer ABC123", false},
        {"bearer abc123", true},
        {"BEARER abc123", true},
        {"Basic abc123", false},
        {"abc123", false},
        {"Bearer  abc123", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(authorized(c.header, token), c.in) << c.header;
    EXPECT_FALSE(authorized("Bearer ", ""));
}

TEST(ControlApi, ALanguageBodyNamesOneOrNothing)
{
    EXPECT_EQ(body_name(R"({"name": "Spanish"})"), QStringLiteral("Spanish"));
    // Keys other than `name` are ignored, and UTF-8 text comes through intact.
    EXPECT_EQ(body_name(R"({"name": "Íslenska", "x": 1})"), QStringLiteral("Íslenska"));
    for (const char* body : {"", "{", "[]", R"({"name": 5})", R"({"Name": "Spanish"})", R"("Spanish")"})
        EXPECT_FALSE(body_name(body)) << body;
    // Deep, unclosed nesting must come back as no name, not as an exception.
    EXPECT_FALSE(body_name(std::string(200, '[')));
    // This body is well-formed JSON, so only its size can rule it out: the name alone fills
    // MAX_BODY_BYTES and the 12 bytes around it go over.
    EXPECT_FALSE(body_name(R"({"name": ")" + std::string(MAX_BODY_BYTES, 'a') + R"("})"));
}

TEST(ControlApi, TheStateIsOneJsonObject)
{
    State state;
    state.running = true;
    state.status = QStringLiteral("Speech → English, Spanish");
    state.colour = QStringLiteral("green");
    state.primary = QStringLiteral("English");
    state.extra = {QStringLiteral("Spanish")};
    // The second entry leaves out the listener count, which must then print as 0. The quotes in
    // the first caption check escaping.
    state.languages = {{QStringLiteral("English"), QStringLiteral("live"), QStringLiteral("Good \"day\""), 3},
        {QStringLiteral("Spanish"), QStringLiteral("reconnecting"), QString()}};
    state.languages[1].lag_s = 6.0;
    state.languages[1].caption_lag_s = 9.0;
    state.languages[1].skipped_s = 14.5;
    state.overlay_url = QStringLiteral("http://127.0.0.1:8899/");
    state.speaker = QStringLiteral("Ann");
    // Compared as text, so key order, spacing and number format (`6.0`, not `6`) all count. Fields
    // left unset above must still appear, as false, 0.0 or null.
    EXPECT_EQ(state_json(state),
        R"({"running":true,"status":{"text":"Speech → English, Spanish","colour":"green"},)"
        R"("primary_language":"English","extra_languages":["Spanish"],"muted":false,"captions_hidden":false,)"
        R"("speaker":"Ann",)"
        R"("languages":[{"name":"English","connection":"live","caption":"Good \"day\"","listeners":3,)"
        R"("lag_s":0.0,"caption_lag_s":0.0,"skipped_s":0.0},)"
        R"({"name":"Spanish","connection":"reconnecting","caption":"","listeners":0,)"
        R"("lag_s":6.0,"caption_lag_s":9.0,"skipped_s":14.5}],)"
        R"("overlay_url":"http://127.0.0.1:8899/","audience_url":null})");
}
