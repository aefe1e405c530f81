#include "outputs/ascii_json.h"
#include "outputs/caption_routing.h"
#include "outputs/display_choice.h"
#include "outputs/propresenter_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(AsciiJson, WritesTheDefaultFormOfAJsonWriter)
{
    const struct {
        QString text;
        std::string json;
    } cases[] = {
        {QString(), R"({"text": ""})"},
        {QStringLiteral("Hello"), R"({"text": "Hello"})"},
        {QStringLiteral("a \"q\" \\ /"), R"({"text": "a \"q\" \\ /"})"},
        {QStringLiteral("l1\nl2\t\r\b\f"), R"({"text": "l1\nl2\t\r\b\f"})"},
        {QString(QChar(0x01)) + QChar(0x7f), R"({"text": "\u0001\u007f"})"},
        {QStringLiteral("é — ✓"), R"({"text": "\u00e9 \u2014 \u2713"})"},
        {QStringLiteral("😀"), R"({"text": "\ud83d\ude00"})"},
        {QStringLiteral("<b>&amp;</b>"), R"({"text": "<b>&amp;</b>"})"},
    };
    for (const auto& c : cases) {
        const std::string out = caption_json(c.text);
        EXPECT_EQ(out, c.json) << c.text.toStdString();
        // Any JSON reader gets the text back.
        EXPECT_EQ(nlohmann::json::parse(out)["text"].get<std::string>(), c.text.toStdString());
    }
}

TEST(PpTargets, FollowTheSendToChoice)
{
    const struct {
        const char* choice;
        bool stage, audience;
    } cases[] = {
        {"Audience + Stage", true, true},
        {"Stage only (speaker screen)", true, false},
        {"Audience only", false, true},
        {"stage and audience", false, false}, // case-sensitive
        {"", false, false},
    };
    for (const auto& c : cases) {
        const PpTargets t = pp_targets(QString::fromUtf8(c.choice));
        EXPECT_EQ(t.to_stage, c.stage) << c.choice;
        EXPECT_EQ(t.to_audience, c.audience) << c.choice;
    }
}

TEST(PpDiscoveryWalk, RefusesAReplyNestedDeeperThanAnyMessageList)
{
    // Copying the id of such a reply would recurse once per level.
    const QByteArray deep = R"([{"id": )" + QByteArray(50000, '[') + QByteArray(50000, ']') + "}]";
    EXPECT_EQ(pp_find_translation_message(deep).error, QStringLiteral("the reply is not JSON"));
}

TEST(PpDiscoveryWalk, FindsTheFirstTranslationMessage)
{
    const auto msg = [](const std::string& name, const std::string& uuid, const std::string& tokens) {
        return R"({"id":{"uuid":")" + uuid + R"(","name":")" + name + R"(","index":0},"tokens":)" + tokens
            + "}";
    };
    const std::string caption_token = R"([{"name":"Caption","text":{"text":""}}])";
    const struct {
        std::string body;
        std::optional<QString> uuid, token;
        bool error;
    } cases[] = {
        {"[" + msg("  Translation \\t", "u1", caption_token) + "]", QStringLiteral("u1"),
            QStringLiteral("Caption"), false},
        {"[" + msg("TRANSLATION", "u1", caption_token) + "]", QStringLiteral("u1"), QStringLiteral("Caption"),
            false},
        {"[" + msg("Translation 2", "u1", caption_token) + "]", std::nullopt, std::nullopt, false},
        {"[" + msg("other", "u0", caption_token) + "," + msg("translation", "u1", "[]") + ","
                + msg("translation", "u2", caption_token) + "]",
            std::nullopt, std::nullopt, false},
        {"[" + msg("translation", "u1", R"([{"text":{"text":""}}])") + "]", QStringLiteral("u1"),
            std::nullopt, false},
        {R"([{"tokens":[{"name":"x"}]}, 7, {"id":{"name":"translation","uuid":"u3"},"tokens":[{"name":"T"}]}])",
            QStringLiteral("u3"), QStringLiteral("T"), false},
        {"[]", std::nullopt, std::nullopt, false},
        {R"({"messages":[]})", std::nullopt, std::nullopt, true},
        {"<html>", std::nullopt, std::nullopt, true},
        {R"([{"id":{"name":"translation"},"tokens":[{"name":"T"}]}])", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const PpDiscovery d = pp_find_translation_message(QByteArray::fromStdString(c.body));
        EXPECT_EQ(d.message_uuid, c.uuid) << c.body;
        EXPECT_EQ(d.token_name, c.token) << c.body;
        EXPECT_EQ(d.error.has_value(), c.error) << c.body;
    }
}

TEST(PpBodies, AreEscapedJson)
{
    EXPECT_EQ(pp_stage_body(QStringLiteral("say \"hi\"\n")), QByteArray(R"("say \"hi\"\n")"));
    EXPECT_EQ(pp_trigger_body(QStringLiteral("Caption"), QStringLiteral("ü")),
        QByteArray(R"([{"name": "Caption", "text": {"text": "\u00fc"}}])"));
}

namespace {
// A 1080p display with a 720p one to its right.
const std::vector<DisplayRect> one{{0, 0, 1920, 1080}}, two{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}, none{};
} // namespace

TEST(CaptionScreenStep, WalksTheDisplays)
{
    using A = ScreenStep::Action;
    const struct {
        const char* name;
        std::vector<DisplayRect> displays;
        bool open;
        std::optional<int> current;
        int cx, cy;
        ScreenStep expected;
    } cases[] = {
        {"one display: first press is windowed", one, false, std::nullopt, 960, 540, {A::OpenWindowed}},
        {"one display: second press fills it", one, true, std::nullopt, 960, 540, {A::ShowOnDisplay, 0}},
        {"one display: third press closes", one, true, 0, 960, 540, {A::Close}},
        {"no display: windowed", none, false, std::nullopt, 0, 0, {A::OpenWindowed}},
        {"no display: second press closes", none, true, std::nullopt, 0, 0, {A::Close}},
        {"main on 1: fills 2", two, false, std::nullopt, 960, 540, {A::ShowOnDisplay, 1}},
        {"main on 1: then closes", two, true, 1, 960, 540, {A::Close}},
        {"main on 2: fills 1", two, false, std::nullopt, 2500, 300, {A::ShowOnDisplay, 0}},
        {"main on 2: moves to 2", two, true, 0, 2500, 300, {A::ShowOnDisplay, 1}},
        {"main on 2: then closes", two, true, 1, 2500, 300, {A::Close}},
        {"right edge belongs to the next display", two, false, std::nullopt, 1920, 10, {A::ShowOnDisplay, 0}},
        {"centre outside every display", two, false, std::nullopt, -500, -500, {A::ShowOnDisplay, 1}},
        {"display unplugged between presses", one, true, 0, 960, 540, {A::Close}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caption_screen_step(c.displays, c.open, c.current, c.cx, c.cy), c.expected) << c.name;
}

// The audience card goes where the caption screen is or would go, and says
// when a caption screen may be under it.
TEST(AudienceCardPlace, FollowsTheCaptionScreen)
{
    const struct {
        const char* name;
        std::vector<DisplayRect> displays;
        bool open;
        std::optional<int> index;
        int cx;
        CardPlace expected;
    } cases[] = {
        {"no display", none, false, std::nullopt, 0, {-1, false}},
        {"one display, no caption screen", one, false, std::nullopt, 960, {0, false}},
        {"one display, caption screen in a window", one, true, std::nullopt, 960, {0, true}},
        {"main on 1: the other display", two, false, std::nullopt, 960, {1, false}},
        {"main on 2: the other display", two, false, std::nullopt, 2500, {0, false}},
        {"caption screen fills 1", two, true, 0, 960, {0, true}},
        {"caption screen in a window: asked", two, true, std::nullopt, 960, {1, true}},
        {"caption screen's display unplugged", one, true, 1, 960, {0, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audience_card_place(c.displays, c.open, c.index, c.cx, 300), c.expected) << c.name;
}

TEST(CaptionScreenStep, FontSizeFollowsTheDisplayHeight)
{
    const std::pair<int, int> cases[] = {{1080, 90}, {768, 64}, {720, 60}, {347, 28}, {348, 29}, {0, 28}};
    for (const auto& [h, size] : cases)
        EXPECT_EQ(caption_font_size(h), size) << h;
}

TEST(CaptionRouting, ProPresentersTargetsShareOneLinkUnlessTheyShowTwoLanguages)
{
    const QStringList run = {QStringLiteral("English"), QStringLiteral("Spanish"), QStringLiteral("German")};
    const struct {
        const char* settings;
        ProPresenterRoute route;
    } cases[] = {
        // Neither chosen: both show the primary on one link.
        {R"({"pp_enabled": true})", {0, 0, false}},
        {R"({"pp_enabled": true, "pp_audience_language": "Spanish", "pp_stage_language": "Spanish"})",
            {1, 1, false}},
        {R"({"pp_enabled": true, "pp_audience_language": "Spanish"})", {1, 0, true}},
        {R"({"pp_enabled": true, "pp_audience_language": "German", "pp_stage_language": "Spanish"})",
            {2, 1, true}},
        // A language the run does not translate into shows as the primary.
        {R"({"pp_enabled": true, "pp_audience_language": "French", "pp_stage_language": "English"})",
            {0, 0, false}},
        // ProPresenter off: no second link; its one link follows the stage.
        {R"({"pp_enabled": false, "pp_audience_language": "Spanish"})", {0, 0, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(propresenter_route(Json::parse(c.settings), run), c.route) << c.settings;
}
