#include "outputs/propresenter_link.h"
#include "outputs/propresenter_protocol.h"
#include "recording_http_server.h"
#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

using namespace std::chrono_literals;
using Reply = RecordingHttpServer::Reply;

namespace {

// A silent peer costs a second, not the real two; yet a peer that answers at
// once is never taken for a silent one on a loaded machine (its answer can
// take a few hundred milliseconds there).
// The two lines' layout runs at twenty times its speed.
const ProPresenterLink::Timeouts FAST{5000ms, 1000ms, 0.05};
// Deadline for something that must happen; generous, for a loaded machine.
constexpr auto EVENTUALLY = 10s;
// After the link has ended everything asked of it: a moment in which nothing
// else may arrive.
constexpr auto QUIET = 50ms;

Json settings_for(const RecordingHttpServer& pp, const char* target = "Audience + Stage")
{
    return Json{{"pp_enabled", true}, {"pp_host", "127.0.0.1"}, {"pp_port", std::to_string(pp.port())},
        {"pp_target", target}, {"pp_max_chars", 30}};
}

std::vector<QString> statuses(UiQueue& queue, std::chrono::milliseconds wait)
{
    std::vector<QString> out;
    while (auto t = queue.pop_for(wait))
        out.push_back(as_text(*t));
    return out;
}

class ProPresenterLinkTest : public ::testing::Test {
protected:
    // Waits until every discovery, send and clear asked for has ended.
    bool idle()
    {
        const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
        while (!link.pp_idle()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    void serve_messages(const std::vector<std::pair<std::string, std::vector<std::string>>>& messages)
    {
        pp.set_reply("GET", "/v1/messages", Reply{200, propresenter_messages_json(messages)});
    }
    // Sets up and waits until discovery has been answered.
    void setup(const Json& cfg)
    {
        const std::size_t before = pp.count();
        link.setup_propresenter(cfg);
        ASSERT_TRUE(pp.wait_for(before + 1, EVENTUALLY));
        ASSERT_TRUE(idle()); // the answer has reached the link
        pp.clear();
    }

    RecordingHttpServer pp;
    UiQueue queue;
    ProPresenterLink link{queue, FAST};
};

} // namespace

TEST_F(ProPresenterLinkTest, DiscoversTheTranslationMessageAndSendsToBothTargets)
{
    serve_messages({{"Welcome", {"Name"}}, {" translation ", {"Caption", "Other"}}, {"Translation", {"X"}}});
    setup(settings_for(pp));
    EXPECT_EQ(link.pp_message_uuid(), std::optional<QString>(QStringLiteral("uuid-1")));
    EXPECT_EQ(link.pp_token_name(), std::optional<QString>(QStringLiteral("Caption")));
    EXPECT_EQ(link.pp_max_chars(), 30);

    link.pp_send(QStringLiteral("He said \"ja\" — ok"));
    ASSERT_TRUE(pp.wait_for(2, EVENTUALLY));
    ASSERT_TRUE(idle());
    const auto r = pp.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].method, "PUT");
    EXPECT_EQ(r[0].path, "/v1/stage/message");
    EXPECT_EQ(r[0].body, R"("He said \"ja\" \u2014 ok")");
    EXPECT_EQ(r[0].content_type, "application/json");
    EXPECT_EQ(r[1].method, "POST");
    EXPECT_EQ(r[1].path, "/v1/message/uuid-1/trigger");
    EXPECT_EQ(r[1].body, R"([{"name": "Caption", "text": {"text": "He said \"ja\" \u2014 ok"}}])");
    EXPECT_TRUE(statuses(queue, QUIET).empty());
}

TEST_F(ProPresenterLinkTest, TwoLinesSendsTheLayoutsLinesAndBlanksThemAfterAPause)
{
    serve_messages({{"Translation", {"Caption"}}});
    Json cfg = settings_for(pp);
    cfg["pp_layout"] = "lines";
    setup(cfg);
    // As the caption pipeline calls its sinks: the text as it joins, then the caption.
    QString caption;
    for (const char* chunk : {"Good morning everyone, ", "and welcome to ", "the service of thanksgiving ",
             "for the harvest. ", "Let us pray."}) {
        link.text_added(QString::fromUtf8(chunk));
        caption += QString::fromUtf8(chunk);
        link.caption_changed(caption);
    }
    link.caption_ended(caption);
    const auto stage_texts = [this] {
        std::vector<QString> texts;
        for (const auto& r : pp.requests()) {
            if (r.method == "PUT")
                texts.push_back(
                    QJsonDocument::fromJson(QByteArray::fromStdString("[" + r.body + "]"))[0].toString());
        }
        return texts;
    };
    // The pause blanks the lines once the last have been up a while: the
    // stage message is deleted, the audience Message cleared.
    const auto cleared = [this] {
        const auto r = pp.requests();
        return r.size() >= 2 && r[r.size() - 2].method == "DELETE" && r.back().path.ends_with("/clear");
    };
    const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
    while (!cleared() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(cleared());
    const std::vector<QString> sent = stage_texts();
    ASSERT_FALSE(sent.empty());
    for (const QString& text : sent) {
        const QStringList lines = text.split(u'\n');
        EXPECT_LE(lines.size(), 2) << text.toStdString();
        for (const QString& line : lines)
            EXPECT_LE(line.size(), 42) << text.toStdString();
    }
    // The newest words went out (never the paged caption), then the blank.
    EXPECT_TRUE(sent.back().endsWith(QStringLiteral("Let us pray."))) << sent.back().toStdString();
}

// The uuid comes from ProPresenter's answer: it names one message and
// never steers the request to another path.
TEST_F(ProPresenterLinkTest, TheMessageUuidIsOneSegmentOfThePath)
{
    std::string messages = propresenter_messages_json({{"Translation", {"Caption"}}});
    messages.replace(messages.find("uuid-0"), 6, "../x?y#z");
    pp.set_reply("GET", "/v1/messages", Reply{200, messages});
    setup(settings_for(pp));
    link.pp_send(QStringLiteral("Hello"));
    ASSERT_TRUE(pp.wait_for(2, EVENTUALLY));
    ASSERT_TRUE(idle());
    EXPECT_EQ(pp.requests().back().target, "/v1/message/..%2Fx%3Fy%23z/trigger");
}

TEST_F(ProPresenterLinkTest, SendToChoicesPickTheTargets)
{
    serve_messages({{"Translation", {"Caption"}}});
    const struct {
        const char* target;
        std::vector<std::string> paths;
    } cases[] = {
        {"Audience + Stage", {"/v1/stage/message", "/v1/message/uuid-0/trigger"}},
        {"Stage only (speaker screen)", {"/v1/stage/message"}},
        {"Audience only", {"/v1/message/uuid-0/trigger"}},
    };
    for (const auto& c : cases) {
        setup(settings_for(pp, c.target));
        link.pp_send(QStringLiteral("hello"));
        ASSERT_TRUE(pp.wait_for(c.paths.size(), EVENTUALLY)) << c.target;
        ASSERT_TRUE(idle()) << c.target;
        std::vector<std::string> paths;
        for (const auto& r : pp.requests())
            paths.push_back(r.path);
        EXPECT_EQ(paths, c.paths) << c.target;
    }
}

TEST_F(ProPresenterLinkTest, UnusableMatchesKeepAudienceOff)
{
    // Two matches: the first, without tokens, decides.
    serve_messages({{"translation", {}}, {"Translation", {"Caption"}}});
    setup(settings_for(pp, "Audience only"));
    EXPECT_FALSE(link.pp_message_uuid());
    link.pp_send(QStringLiteral("hello"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(pp.count(), 0u); // no usable Message: nothing at all
    link._clear_propresenter();
    ASSERT_TRUE(pp.wait_for(1, EVENTUALLY));
    ASSERT_TRUE(idle());
    ASSERT_EQ(pp.count(), 1u);
    EXPECT_EQ(pp.requests()[0].method, "DELETE");

    // A first token without a name: the identity is kept, no trigger, Clear still clears it.
    serve_messages({{"Translation", {""}}});
    setup(settings_for(pp));
    EXPECT_EQ(link.pp_message_uuid(), std::optional<QString>(QStringLiteral("uuid-0")));
    EXPECT_FALSE(link.pp_token_name());
    link.pp_send(QStringLiteral("hello"));
    link._clear_propresenter();
    ASSERT_TRUE(pp.wait_for(3, EVENTUALLY));
    ASSERT_TRUE(idle());
    std::multiset<std::string> seen;
    for (const auto& r : pp.requests())
        seen.insert(r.method + " " + r.path);
    EXPECT_EQ(seen,
        (std::multiset<std::string>{
            "PUT /v1/stage/message", "DELETE /v1/stage/message", "GET /v1/message/uuid-0/clear"}));
}

TEST_F(ProPresenterLinkTest, ClearStillReachesTheLastHostAfterTheLinkWasTurnedOff)
{
    serve_messages({{"Translation", {"Caption"}}});
    setup(settings_for(pp));
    Json off = settings_for(pp);
    off["pp_enabled"] = false;
    off["pp_host"] = "192.0.2.1"; // not used: the base stays from the last setup that had the link on
    off.erase("pp_max_chars");
    link.setup_propresenter(off);
    EXPECT_FALSE(link.pp_enabled());
    EXPECT_EQ(link.pp_max_chars(), 80);
    link.pp_send(QStringLiteral("ignored"));
    link._clear_propresenter();
    ASSERT_TRUE(pp.wait_for(1, EVENTUALLY));
    ASSERT_TRUE(idle());
    ASSERT_EQ(pp.count(), 1u); // the Message was forgotten by the setup
    EXPECT_EQ(pp.requests()[0].method + " " + pp.requests()[0].path, "DELETE /v1/stage/message");
}

TEST_F(ProPresenterLinkTest, FailuresBecomeAmberNotesUntilProPresenterAnswers)
{
    pp.set_reply("GET", "/v1/messages", Reply{404, ""});
    link.setup_propresenter(settings_for(pp));
    ASSERT_TRUE(idle());
    EXPECT_EQ(statuses(queue, QUIET),
        std::vector<QString>{QStringLiteral(
            "[NOTE propresenter]🟡 ProPresenter: could not list messages (HTTP status 404)")});

    // A peer that never answers: the stage request times out and the
    // audience request of that call is not made.
    pp.set_reply(
        "GET", "/v1/messages", Reply{200, propresenter_messages_json({{"Translation", {"Caption"}}})});
    setup(settings_for(pp));
    EXPECT_EQ(statuses(queue, QUIET), std::vector<QString>{QStringLiteral("[NOTE propresenter]")})
        << "a listing that succeeds clears the note";
    pp.set_reply("PUT", "/v1/stage/message", Reply{204, "", "application/json", 0ms, true});
    link.pp_send(QStringLiteral("one"));
    ASSERT_TRUE(pp.wait_for(1, EVENTUALLY));
    ASSERT_TRUE(idle()); // the link has given up on the stage request
    const auto s = statuses(queue, QUIET);
    EXPECT_EQ(s,
        std::vector<QString>{QStringLiteral("[NOTE propresenter]🟡 ProPresenter send failed: timed out")});
    EXPECT_EQ(pp.count(), 1u);

    // Rejections of sends and clears are answers: the note goes, once.
    pp.set_reply("PUT", "/v1/stage/message", Reply{404, ""});
    pp.set_reply("DELETE", "/v1/stage/message", Reply{500, ""});
    link.pp_send(QStringLiteral("two"));
    link._clear_propresenter();
    ASSERT_TRUE(idle());
    EXPECT_EQ(statuses(queue, QUIET), std::vector<QString>{QStringLiteral("[NOTE propresenter]")});
    link.pp_send(QStringLiteral("three"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(statuses(queue, QUIET).empty());
}

TEST_F(ProPresenterLinkTest, UnreachableProPresenterReportsEachFailure)
{
    Json cfg = settings_for(pp);
    int dead_port = 0;
    {
        RecordingHttpServer gone;
        dead_port = gone.port();
    }
    cfg["pp_port"] = dead_port;
    link.setup_propresenter(cfg);
    ASSERT_TRUE(idle());
    const auto listing = statuses(queue, QUIET);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_TRUE(listing[0].startsWith(
        QStringLiteral("[NOTE propresenter]🟡 ProPresenter: could not list messages (")));
    link.pp_send(QStringLiteral("a"));
    link._clear_propresenter();
    ASSERT_TRUE(idle());
    auto later = statuses(queue, QUIET);
    std::sort(later.begin(), later.end());
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(later[0].startsWith(QStringLiteral("[NOTE propresenter]🟡 ProPresenter clear failed: ")));
    EXPECT_TRUE(later[1].startsWith(QStringLiteral("[NOTE propresenter]🟡 ProPresenter send failed: ")));
}

TEST_F(ProPresenterLinkTest, ASlowProPresenterGetsOneUpdateAtATimeAndThenTheNewest)
{
    serve_messages({});
    setup(settings_for(pp, "Stage only (speaker screen)"));
    pp.set_reply("PUT", "/v1/stage/message", Reply{204, "", "application/json", 150ms});
    for (int i = 0; i < 8; ++i)
        link.caption_changed(QStringLiteral("caption %1").arg(i));
    ASSERT_TRUE(pp.wait_for(2, EVENTUALLY));
    ASSERT_TRUE(idle()); // nothing else was waiting
    auto requests = pp.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, pp_stage_body(QStringLiteral("caption 0")).toStdString());
    EXPECT_EQ(requests[1].body, pp_stage_body(QStringLiteral("caption 7")).toStdString());
    EXPECT_GE(requests[1].at - requests[0].at, 140ms); // not before the first was answered

    // A clear asked for while a caption is in flight supersedes the one that waits.
    pp.clear();
    link.caption_changed(QStringLiteral("caption 8"));
    link.caption_changed(QStringLiteral("caption 9"));
    link._clear_propresenter();
    ASSERT_TRUE(pp.wait_for(2, EVENTUALLY));
    ASSERT_TRUE(idle());
    requests = pp.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[1].method, "DELETE");

    // The same caption again is not sent twice.
    pp.clear();
    link.caption_changed(QStringLiteral("caption 9"));
    link.caption_ended(QStringLiteral("caption 9"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(pp.count(), 0u);
}

TEST_F(ProPresenterLinkTest, AStaleDiscoveryStoresNothing)
{
    pp.set_reply("GET", "/v1/messages",
        Reply{200, propresenter_messages_json({{"Translation", {"Caption"}}}), "application/json", 200ms});
    link.setup_propresenter(settings_for(pp));
    ASSERT_TRUE(pp.wait_for(1, EVENTUALLY));
    Json off = settings_for(pp);
    off["pp_enabled"] = false;
    link.setup_propresenter(off); // forgets the Message while the first discovery is answered
    ASSERT_TRUE(idle()); // the first discovery's answer has arrived
    EXPECT_FALSE(link.pp_message_uuid());
    EXPECT_FALSE(link.pp_token_name());
}
