/*
 * Drives the caption server over real sockets with hand-written HTTP requests and checks the raw
 * replies: status line, headers and body. The fixture starts the server on a free port before each
 * test; a caption goes from FakeCaptionState through publish() into the server's sink methods and
 * comes back out through /caption. Languages take lanes in list order, lane 0 being the server
 * itself, and the lang query picks among them. The last two tests build their own server, because
 * they need a start that fails or falls back to a default port.
 */
#include "base/failure_text.h"
#include "outputs/obs_page.h"
#include "outputs/overlay_server.h"
#include "raw_http.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// The caption state as the overlay sees it: hidden, or the trimmed segment.
struct FakeCaptionState {
    // Guards segment and hidden. reported() locks it itself and std::mutex is not recursive, so
    // release it before calling reported() or publish().
    std::mutex mutex;
    QString segment;
    bool hidden = false;
    // Hiding leaves segment untouched, so the same text is reported again once hidden is false. A
    // segment of spaces alone gives an empty string too, which publish() turns into
    // caption_cleared().
    QString reported()
    {
        std::lock_guard lock(mutex);
        return hidden ? QString() : segment.trimmed();
    }
};

// Port 0 lets the system choose a free port, which the tests then read from server.port(). In
// *config_with_port(0) the Config dies at the end of the full expression; a test that passes it on
// more than once or changes it keeps the pointer.
std::unique_ptr<Config> config_with_port(int port)
{
    auto c = std::make_unique<Config>();
    c->set("obs_enabled", true);
    c->set("obs_port", port);
    return c;
}

// Gives the whole reply, head and body, for split_response to take apart. It is empty when the
// connection is refused, which StopFreesThePortWithoutWaiting relies on.
std::string get(int port, const std::string& target)
{
    return raw_http(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

class OverlayServerTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can take a running
    // server for granted.
    void SetUp() override { ASSERT_TRUE(server.start_obs_server(*config_with_port(0))); }
    // The server hears of the reported caption as a caption sink does.
    void publish()
    {
        const QString reported = state.reported();
        if (reported.isEmpty())
            server.caption_cleared();
        else
            server.caption_changed(reported);
    }
    FakeCaptionState state;
    OverlayServer server;
};

} // namespace

TEST_F(OverlayServerTest, RoutesByPathAlone)
{
    // The query is cut off before routing. What is left matches /caption as a prefix, so
    // /captionXYZ and /caption/x are answered, while /index.html must match in full: /index.htm is
    // a 404.
    const struct {
        std::string target;
        std::string status;
        std::string content_type;
    } cases[] = {
        {"/", "200", "text/html; charset=utf-8"},
        {"/index.html?size=4", "200", "text/html; charset=utf-8"},
        {"/caption", "200", "application/json"},
        {"/caption?_=123", "200", "application/json"},
        {"/captionXYZ?a=1", "200", "application/json"},
        {"/caption/x", "200", "application/json"},
        {"/captions", "200", "application/json"},
        {"/index.htm", "404", ""},
        {"/favicon.ico", "404", ""},
        {"/x/caption", "404", ""},
    };
    for (const auto& c : cases) {
        const RawResponse r = split_response(get(server.port(), c.target));
        // The spaces on both sides tie the match to the status code field, so digits inside a
        // longer number do not count.
        EXPECT_NE(r.status_line.find(" " + c.status + " "), std::string::npos)
            << c.target << ": " << r.status_line;
        if (c.status == "200") {
            // split_response leaves no line break after the last header, and Content-Type sorts
            // last. The added one lets the search demand the end of the value here as well.
            EXPECT_NE((r.head + "\r\n").find("Content-Type: " + c.content_type + "\r\n"), std::string::npos)
                << c.target;
            EXPECT_NE(r.head.find("Cache-Control: no-store"), std::string::npos) << c.target;
            EXPECT_NE(r.head.find("Content-Length: " + std::to_string(r.body.size())), std::string::npos);
        } else {
            EXPECT_TRUE(r.body.empty()) << c.target;
            EXPECT_EQ(r.head.find("Content-Type"), std::string::npos) << c.target;
        }
    }
    EXPECT_EQ(split_response(get(server.port(), "/")).body, std::string(OBS_PAGE));
}

TEST_F(OverlayServerTest, AnswersWithExactlyTheHeadersOfTheTableAndCloses)
{
    const RawResponse r = split_response(get(server.port(), "/caption"));
    // Header names sorted and Connection: close (one request per
    // connection), as the overlay has always answered; nothing else is added.
    EXPECT_EQ(r.head,
        "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: 12\r\nContent-Type: "
        "application/json");
    // These are the 12 bytes that Content-Length announced: two braces, six for the quoted key, a
    // colon, a space and two quotes.
    EXPECT_EQ(r.body, R"({"text": ""})");
    // raw_http returned because the server closed the connection, although
    // the client asked for HTTP/1.1 keep-alive.
}

TEST_F(OverlayServerTest, EveryOtherMethodIsNotImplemented)
{
    for (const std::string method : {"HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        // Only the methods that usually carry a body send one, with Content-Length 3; the others
        // announce 0. The 501 has to come in both cases.
        const std::string body = method == "POST" || method == "PUT" || method == "PATCH" ? "abc" : "";
        const RawResponse r = split_response(raw_http(server.port(),
            method + " /caption HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size())
                + "\r\n\r\n" + body));
        EXPECT_NE(r.status_line.find(" 501 "), std::string::npos) << method << ": " << r.status_line;
        EXPECT_TRUE(r.body.empty()) << method;
    }
}

TEST_F(OverlayServerTest, ReportsHiddenAndShownCaptions)
{
    {
        std::lock_guard lock(state.mutex);
        state.segment = QStringLiteral("  Grüße <b>&</b> 😀 \n");
    }
    publish();
    EXPECT_EQ(split_response(get(server.port(), "/caption")).body,
        R"({"text": "Gr\u00fc\u00dfe <b>&</b> \ud83d\ude00"})");
    {
        std::lock_guard lock(state.mutex);
        state.hidden = true;
    }
    publish();
    EXPECT_EQ(split_response(get(server.port(), "/caption")).body, R"({"text": ""})");
    {
        std::lock_guard lock(state.mutex);
        state.hidden = false;
    }
    // The server was told to clear its caption, so it shows the text again only after a new
    // publish().
    publish();
    EXPECT_NE(split_response(get(server.port(), "/caption")).body.find("Gr\\u00fc"), std::string::npos);
}

TEST_F(OverlayServerTest, IgnoresRangeRequests)
{
    const RawResponse r = split_response(
        raw_http(server.port(), "GET /caption HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-3\r\n\r\n"));
    // The whole body with a 200, not a 206 with the first four bytes.
    EXPECT_NE(r.status_line.find(" 200 "), std::string::npos) << r.status_line;
    EXPECT_EQ(r.body, R"({"text": ""})");
}

TEST_F(OverlayServerTest, StartWhileRunningStartsNoSecondServer)
{
    const int port = server.port();
    // The call reports success although the port asked for differs from the one in use; the
    // running server stays where it is.
    EXPECT_TRUE(server.start_obs_server(*config_with_port(port + 1)));
    EXPECT_EQ(server.port(), port);
}

TEST_F(OverlayServerTest, RestartOnTheSamePortSucceedsAtOnce)
{
    const int port = server.port();
    // The actual port, not 0: with 0 each restart could land on another port and the test would
    // prove nothing.
    const auto same = config_with_port(port);
    // Leave connections in TIME_WAIT on the server side first.
    for (int i = 0; i < 20; ++i)
        get(port, "/caption");
    for (int round = 0; round < 5; ++round) {
        const auto restarted = server.restart_obs_server(*same);
        // error() is read only when the assertion fails, as GoogleTest evaluates the streamed
        // message only then.
        ASSERT_TRUE(restarted) << restarted.error().toStdString();
        ASSERT_EQ(server.port(), port);
        EXPECT_NE(split_response(get(port, "/caption")).status_line.find(" 200 "), std::string::npos);
    }
}

TEST_F(OverlayServerTest, StopFreesThePortWithoutWaiting)
{
    const int port = server.port();
    server.stop_obs_server();
    EXPECT_FALSE(server.is_running());
    EXPECT_TRUE(get(port, "/caption").empty()); // connection refused
    const auto off = config_with_port(port);
    off->set("obs_enabled", false);
    // With obs_enabled off, a restart counts as a success and leaves nothing running.
    EXPECT_TRUE(server.restart_obs_server(*off));
    EXPECT_FALSE(server.is_running());
}

TEST_F(OverlayServerTest, LanguagesListsTheActiveOnesPrimaryFirst)
{
    // An unknown lang does not matter to /languages, whereas /caption answers it with a 404.
    const auto languages = [&] { return split_response(get(server.port(), "/languages?lang=xx")); };
    EXPECT_EQ(languages().body, R"({"languages": [], "live": false})");
    server.set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("nb"), QStringLiteral("Norwegian Bokmål")},
        {QStringLiteral("zh-Hant"), QStringLiteral("Chinese \"Traditional\"")},
        {QStringLiteral("uk"), QStringLiteral("Ukrainian")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}, {QStringLiteral("fr"), QStringLiteral("French")}});
    const RawResponse r = languages();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.head,
        "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string(r.body.size())
            + "\r\nContent-Type: application/json");
    // Five at most: the sixth is ignored.
    EXPECT_EQ(r.body,
        R"({"languages": [{"code": "en", "name": "English"}, {"code": "nb", "name": "Norwegian Bokm\u00e5l"}, )"
        R"({"code": "zh-Hant", "name": "Chinese \"Traditional\""}, {"code": "uk", "name": "Ukrainian"}, )"
        R"({"code": "es", "name": "Spanish"}], "live": false})");
    // The sixth language is not merely left off the list: its captions cannot be fetched either.
    EXPECT_NE(
        split_response(get(server.port(), "/caption?lang=fr")).status_line.find(" 404 "), std::string::npos);
    server.set_languages({{QStringLiteral("es"), QStringLiteral("Spanish")}});
    EXPECT_EQ(languages().body, R"({"languages": [{"code": "es", "name": "Spanish"}], "live": false})");
    // While a run is on.
    server.set_voice_live(true);
    EXPECT_EQ(languages().body, R"({"languages": [{"code": "es", "name": "Spanish"}], "live": true})");

    EXPECT_EQ(&server.lane_sink(0), &server);
    // Lanes count from 0, so MAX_LANGUAGES is the first index out of range.
    EXPECT_THROW(server.lane_sink(OverlayServer::MAX_LANGUAGES), std::out_of_range);
}

TEST_F(OverlayServerTest, ALanesCaptionOutlivesARunThatKeepsItsLanguageOnly)
{
    const auto caption = [&](const std::string& query) {
        return split_response(get(server.port(), "/caption" + query)).body;
    };
    server.set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}, {QStringLiteral("fr"), QStringLiteral("French")}});
    server.caption_changed(QStringLiteral("Hello"));
    server.lane_sink(1).caption_changed(QStringLiteral("Hola"));
    server.lane_sink(2).caption_changed(QStringLiteral("Bonjour"));
    // The next run keeps English and Spanish and gives French's lane to German.
    server.set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}, {QStringLiteral("de"), QStringLiteral("German")}});
    EXPECT_EQ(caption(""), R"({"text": "Hello"})");
    EXPECT_EQ(caption("?lang=es"), R"({"text": "Hola"})");
    // German now has lane 2, where "Bonjour" was published. The empty text shows that a lane is
    // cleared when its language changes.
    EXPECT_EQ(caption("?lang=de"), R"({"text": ""})");
    // Spanish ends and comes back: without its old caption.
    server.set_languages({{QStringLiteral("en"), QStringLiteral("English")}});
    // Spanish returns to lane 1, the lane it had before, so only clearing at the end of its run
    // keeps "Hola" from coming back.
    server.set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}});
    EXPECT_EQ(caption("?lang=es"), R"({"text": ""})");
    // A new primary does not show the old one's caption either.
    server.set_languages({{QStringLiteral("fr"), QStringLiteral("French")}});
    EXPECT_EQ(caption(""), R"({"text": ""})");
}

TEST(OverlayServerPort, TakenPortGivesTheAmberStatus)
{
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which. The
    // blocker must stay open and listening until the server has tried to start.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    OverlayServer server;
    const auto started = server.start_obs_server(*config_with_port(port));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
        QStringLiteral("🟡 OBS server could not start on port %1: Address already in use").arg(port));
    EXPECT_FALSE(server.is_running());
    ::close(blocker);
}

TEST(OverlayServerPort, PortSettingFallsBackTo8899AndRejectsOutOfRange)
{
    OverlayServer server;
    Config c;
    c.set("obs_port", 70000);
    // A number out of range is reported as it was set, not replaced by the default.
    EXPECT_EQ(failure_text(server.start_obs_server(c)),
        QStringLiteral("🟡 OBS server could not start on port 70000: port must be 0-65535"));
    // Values that are no whole number, such as a word, a fraction or null, fall back to 8899
    // instead of giving an error.
    for (const Json& value : {Json(""), Json("abc"), Json(12.5), Json(nullptr)}) {
        c.set("obs_port", value);
        const auto started = server.start_obs_server(c);
        // 8899 may be taken on a shared machine; either way it is the port tried.
        if (!started)
            EXPECT_TRUE(started.error().contains(QStringLiteral("port 8899:")))
                << started.error().toStdString();
        else
            EXPECT_EQ(server.port(), 8899);
        // A start while running changes nothing, so without this stop the next value would never
        // be tried.
        server.stop_obs_server();
    }
}
