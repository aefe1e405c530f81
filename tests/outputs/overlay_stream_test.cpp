// The caption server's event stream, its new pages and its limits, over
// loopback. Time-outs are shortened through OverlayLimits; the tests wait
// for what the server does, never for a fixed time.
#include "mp3_frames.h"
#include "outputs/live_page.h"
#include "outputs/obs_page.h"
#include "outputs/overlay_server.h"
#include "raw_http.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One client socket that reads what arrives, as far as it is asked to.
class Client {
public:
    // `from`: the loopback address the client speaks from; 127.0.0.2 and
    // the like stand for other computers on the network.
    explicit Client(int port, const std::string& request = {}, const char* from = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (from != nullptr) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!request.empty())
            send(request);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Reads until `text` has arrived (true) or the peer closes or 5 s pass.
    bool read_until(const std::string& text)
    {
        const auto deadline = Clock::now() + 5s;
        while (received.find(text) == std::string::npos) {
            if (!read_some(deadline))
                return false;
        }
        return true;
    }
    // Reads until `n` bytes in all have arrived (true) or the peer closes or 5 s pass.
    bool read_at_least(std::size_t n)
    {
        const auto deadline = Clock::now() + 5s;
        while (received.size() < n) {
            if (!read_some(deadline))
                return false;
        }
        return true;
    }
    // Reads until n events have arrived (true) or the peer closes or 5 s pass.
    bool read_events(std::size_t n)
    {
        const auto deadline = Clock::now() + 5s;
        while (events().size() < n) {
            if (!read_some(deadline))
                return false;
        }
        return true;
    }
    // The data of every whole event received so far.
    std::vector<std::string> events() const
    {
        std::vector<std::string> found;
        for (auto at = received.find("data: "); at != std::string::npos; at = received.find("data: ", at)) {
            const auto end = received.find("\n\n", at);
            if (end == std::string::npos)
                break;
            found.push_back(received.substr(at + 6, end - at - 6));
            at = end;
        }
        return found;
    }
    // True when the server closes the connection within 5 s.
    bool closed_by_server()
    {
        const auto deadline = Clock::now() + 5s;
        while (read_some(deadline)) { }
        return closed_;
    }

    std::string received;

private:
    bool read_some(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

std::string get(int port, const std::string& target)
{
    return raw_http(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

// The caption JSON of an ASCII text.
std::string text_json(const std::string& text)
{
    return R"({"text": ")" + text + R"("})";
}

const std::string UNKNOWN_LANGUAGE = R"({"error": "unknown language"})";

OverlayLimits quick_limits()
{
    OverlayLimits l;
    l.idle_timeout = 200ms;
    l.head_timeout = 400ms;
    l.keepalive_interval = 100ms;
    l.linger_timeout = 200ms;
    l.layout_pace = 0.05;
    return l;
}

class OverlayStreamTest : public ::testing::Test {
protected:
    void start(const OverlayLimits& limits)
    {
        server = std::make_unique<OverlayServer>(limits);
        Config c;
        c.set("obs_port", 0);
        ASSERT_TRUE(server->start_obs_server(c));
        port = server->port();
    }
    // Waits (5 s at most) for the server to hold exactly n connections.
    bool connections_become(std::size_t n)
    {
        const auto deadline = Clock::now() + 5s;
        while (server->connection_count() != n && Clock::now() < deadline)
            std::this_thread::yield();
        return server->connection_count() == n;
    }
    std::unique_ptr<OverlayServer> server;
    int port = 0;
};

} // namespace

TEST_F(OverlayStreamTest, EventsCarryTheCurrentCaptionThenEveryChangeAndKeepAlive)
{
    start(quick_limits());
    server->caption_changed(QStringLiteral("Góðan dag"));
    Client c(port, "GET /events?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(c.read_until("\n\n"
                             R"(data: {"text": "G\u00f3\u00f0an dag"})"
                             "\n\n"))
        << c.received;
    EXPECT_EQ(c.received.substr(0, c.received.find("\r\n\r\n") + 4),
        "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Type: "
        "text/event-stream\r\n"
        "X-Accel-Buffering: no\r\n\r\n");

    server->caption_changed(QStringLiteral("<b>&</b>"));
    EXPECT_TRUE(c.read_until(R"(data: {"text": "<b>&</b>"})"
                             "\n\n"))
        << c.received;
    server->caption_cleared();
    EXPECT_TRUE(c.read_until(R"(data: {"text": ""})"
                             "\n\n"))
        << c.received;
    // A quiet stream gets comment lines, which EventSource ignores.
    c.received.clear();
    EXPECT_TRUE(c.read_until(":\n\n"));
    EXPECT_EQ(c.received.find("data:"), std::string::npos) << c.received;
}

// The pipeline's calls for a caption that grows by `chunks`.
void speak(CaptionSink& sink, const QStringList& chunks)
{
    QString caption;
    for (const QString& chunk : chunks) {
        sink.text_added(chunk);
        caption += chunk;
        sink.caption_changed(caption.trimmed());
    }
}

TEST_F(OverlayStreamTest, LaidOutEventsKeepToTheLinesAndColumnsAskedWhilePlainOnesCarryTheCaption)
{
    start(quick_limits());
    Client laid(port, "GET /events?lines=2&chars=20&mode=rollup HTTP/1.1\r\nHost: localhost\r\n\r\n");
    Client plain(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(laid.read_events(1) && plain.read_events(1));
    const QStringList chunks{QStringLiteral("Good morning everyone, "), QStringLiteral("and welcome to "),
        QStringLiteral("the service of thanksgiving "), QStringLiteral("for the harvest. ")};
    speak(*server, chunks);
    EXPECT_TRUE(plain.read_until(R"(data: {"text": "Good morning everyone, and welcome to the service of )"
                                 R"(thanksgiving for the harvest."})"))
        << plain.received;
    // The engine holds words to a reading rate, for a tenth of a second here.
    ASSERT_TRUE(laid.read_until("harvest.")) << laid.received;
    for (const std::string& event : laid.events()) {
        const QJsonObject frame = QJsonDocument::fromJson(QByteArray::fromStdString(event)).object();
        const QJsonArray lines = frame[u"lines"].toArray();
        EXPECT_LE(lines.size(), 2) << event;
        QStringList joined;
        for (const QJsonValue line : lines) {
            EXPECT_LE(line.toString().size(), 20) << event;
            joined << line.toString();
        }
        // A page that knows only the text still shows the lines.
        EXPECT_EQ(frame[u"text"].toString(), joined.join(u'\n')) << event;
    }
    const std::string polled = split_response(get(port, "/caption?mode=rollup&chars=20")).body;
    EXPECT_NE(polled.find(R"("lines": [)"), std::string::npos) << polled;
    EXPECT_NE(polled.find("harvest."), std::string::npos) << polled;

    // Clear/Show blanks it at once.
    laid.received.clear();
    server->captions_reset();
    EXPECT_TRUE(laid.read_until(R"(data: {"text": ""})")) << laid.received;
}

TEST_F(OverlayStreamTest, LayoutsAreCheckedAndALaneLaysOutAFewAtOnce)
{
    start(quick_limits());
    struct Case {
        std::string target;
        std::string status;
    };
    const std::vector<Case> cases{
        {"/events?lines=5", " 400 "}, {"/caption?lines=0", " 400 "}, {"/caption?chars=19", " 400 "},
        {"/caption?chars=4x", " 400 "}, {"/caption?mode=scroll", " 400 "}, {"/caption?lines=", " 400 "},
        {"/?lines=9", " 200 "}, // the page carries no caption; it passes them on
        {"/caption?lines=1", " 200 "}, {"/caption?lines=2&chars=32&mode=blocks", " 200 "},
        {"/caption?lines=2&chars=32&mode=popon", " 200 "}, // the same style
        {"/caption?chars=80", " 200 "}, {"/caption?lines=3&mode=popon", " 200 "},
        {"/caption?lines=4", " 503 "}, // a fifth style at once
        {"/caption?lines=1", " 200 "}, // one in use
        {"/caption", " 200 "}, // as it comes
    };
    for (const Case& c : cases)
        EXPECT_NE(split_response(get(port, c.target)).status_line.find(c.status), std::string::npos)
            << c.target;
}

TEST_F(OverlayStreamTest, AReaderThatFallsBehindGetsTheNewestCaptionNotAQueue)
{
    start(OverlayLimits{});
    Client c(port, "GET /events HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(c.read_until(R"(data: {"text": ""})"
                             "\n\n"));
    // Far more than a socket buffer holds, written while the client reads nothing.
    const std::string long_text(2000, 'x');
    const auto began = Clock::now();
    for (int i = 0; i < 5000; ++i)
        server->caption_changed(QString::fromStdString(long_text + std::to_string(i)));
    server->caption_changed(QStringLiteral("last"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    ASSERT_TRUE(c.read_until(R"(data: {"text": "last"})"
                             "\n\n"));
    // The reader got a few of the captions, the newest last, not a queue of
    // all 5001 (how many depends on how fast this machine made the changes).
    std::size_t events = 0;
    for (auto at = c.received.find("data: "); at != std::string::npos; at = c.received.find("data: ", at + 1))
        ++events;
    EXPECT_LT(events, 5000u / 4) << "changes made in " << took.count() << " ms";
}

TEST_F(OverlayStreamTest, ServesTheAudiencePageAndStillClosesPlainRequests)
{
    start(quick_limits());
    server->set_languages({{QStringLiteral("is"), QStringLiteral("Icelandic")}});
    const RawResponse live = split_response(get(port, "/live?lang=is"));
    EXPECT_NE(live.status_line.find(" 200 "), std::string::npos);
    EXPECT_NE(live.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ(live.body, std::string(LIVE_PAGE));
    // The page needs nothing from another host.
    EXPECT_EQ(live.body.find("http"), std::string::npos);
    for (const std::string target : {"/live/x", "/eventsx", "/events/"})
        EXPECT_NE(split_response(get(port, target)).status_line.find(" 404 "), std::string::npos) << target;
    EXPECT_NE(split_response(raw_http(port, "POST /events HTTP/1.1\r\nContent-Length: 0\r\n\r\n"))
                  .status_line.find(" 501 "),
        std::string::npos);
}

TEST_F(OverlayStreamTest, AMangledRequestLineIsAnsweredAtOnce)
{
    start(quick_limits());
    for (const char* request : {"GET / RE\r\n\r\n", "BPOST a0W RE\r\n\r\n", "GET /caption HTTP/9\r\n\r\n"})
        EXPECT_EQ(split_response(raw_http(port, request)).status_line, "HTTP/1.1 400 Bad Request") << request;
}

TEST_F(OverlayStreamTest, OversizedHeadsAreRefused)
{
    start(quick_limits());
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", " 414 "},
        {"GET /caption HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", " 431 "},
        {"GET /caption HTTP/1.1\r\n" + std::string(300, 'y') + "\r\n\r\n", " 400 "},
        {"\x16\x03\x01 hello\r\n\r\n", " 400 "},
        // A page of another site that points its name at this computer.
        {"GET /caption HTTP/1.1\r\nHost: evil.example:8899\r\n\r\n", " 421 "},
        {"GET /events HTTP/1.1\r\nHost: localhost.evil.example\r\n\r\n", " 421 "},
        {"GET /caption HTTP/1.1\r\nHost: 192.168.1.20:8899\r\n\r\n", " 200 "},
    };
    for (const auto& c : cases)
        EXPECT_NE(split_response(raw_http(port, c.request)).status_line.find(c.status), std::string::npos)
            << c.status;
}

TEST_F(OverlayStreamTest, OverTheConnectionLimitA503ThenServiceAgain)
{
    OverlayLimits limits = quick_limits();
    limits.max_connections = 3;
    start(limits);
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<Client>(port, "GET /events HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(streams.back()->read_until("data: "));
    }
    const RawResponse refused = split_response(get(port, "/caption"));
    EXPECT_EQ(refused.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(refused.head, "Connection: close\r\nContent-Length: 0\r\nRetry-After: 5");
    streams.pop_back();
    ASSERT_TRUE(connections_become(2));
    EXPECT_NE(split_response(get(port, "/caption")).status_line.find(" 200 "), std::string::npos);
}

// One computer on the guest network opens event streams by the hundred: it
// gets its share and 503s, while the OBS page on this computer and a phone
// beside it are served, and the OBS page's stream still gets captions.
TEST_F(OverlayStreamTest, OneAddressCannotTakeTheServerFromThisComputerAndThePhones)
{
    OverlayLimits limits = quick_limits();
    limits.max_connections = 40;
    limits.per_address = 8;
    limits.kept_for_local = 10;
    start(limits);
    std::vector<std::unique_ptr<Client>> flood;
    int streaming = 0;
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<Client>(port, "GET /events HTTP/1.1\r\n\r\n", "127.0.0.2"));
        ASSERT_TRUE(flood.back()->read_until("\r\n\r\n"));
        streaming += flood.back()->received.find(" 200 ") != std::string::npos;
        refused += flood.back()->received.find(" 503 ") != std::string::npos;
    }
    EXPECT_EQ(streaming, 8);
    EXPECT_EQ(refused, 52);
    // Other computers fill what is left for them (30 places of 40); this
    // computer still has its room.
    std::vector<std::unique_ptr<Client>> others;
    for (int host = 3; host < 10; ++host)
        for (int i = 0; i < 8; ++i) {
            const std::string from = "127.0.0." + std::to_string(host);
            others.push_back(std::make_unique<Client>(port, "GET /events HTTP/1.1\r\n\r\n", from.c_str()));
            ASSERT_TRUE(others.back()->read_until("\r\n\r\n"));
        }
    Client obs_stream(port, "GET /events HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(obs_stream.read_until("data: "));
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(split_response(get(port, "/caption")).status_line.find(" 200 "), std::string::npos);
    Client phone(port, "GET /caption HTTP/1.1\r\n\r\n", "127.0.0.200");
    ASSERT_TRUE(phone.read_until("\r\n\r\n"));
    EXPECT_NE(phone.received.find(" 503 "), std::string::npos)
        << "the others' room is full: " << phone.received;
    // One of the flood leaves: a phone gets in again.
    flood.front().reset();
    ASSERT_TRUE(connections_become(30 - 1 + 1));
    Client later(port, "GET /caption HTTP/1.1\r\n\r\n", "127.0.0.200");
    ASSERT_TRUE(later.read_until("\r\n\r\n"));
    EXPECT_NE(later.received.find(" 200 "), std::string::npos) << later.received;
    server->caption_changed(QStringLiteral("Still here"));
    EXPECT_TRUE(obs_stream.read_until("Still here"));
}

// A stream client that keeps sending after its request is read on the one
// thread that serves everyone: past a few KB it is closed.
TEST_F(OverlayStreamTest, AStreamClientThatKeepsSendingIsClosed)
{
    start(quick_limits());
    Client chatty(port, "GET /events HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(chatty.read_until("data: "));
    const auto sent = Clock::now();
    for (int i = 0; i < 64; ++i)
        chatty.send(std::string(1024, 'x'));
    EXPECT_TRUE(chatty.closed_by_server());
    EXPECT_LT(Clock::now() - sent, 1s);
    Client quiet(port, "GET /events HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(quiet.read_until("data: "));
    server->caption_changed(QStringLiteral("Still served"));
    EXPECT_TRUE(quiet.read_until("Still served"));
}

TEST_F(OverlayStreamTest, SilentAndStalledClientsAreDroppedWhileOthersAreServed)
{
    start(quick_limits());
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 50; ++i)
        stalled.push_back(
            std::make_unique<Client>(port, i % 2 ? "GET /capt" : "GET /caption HTTP/1.1\r\nHo"));
    // Half a request holds nothing the others need.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(split_response(get(port, "/caption")).status_line.find(" 200 "), std::string::npos);
    // Each is closed by the head time-out, without an answer.
    for (auto& c : stalled) {
        EXPECT_TRUE(c->closed_by_server());
        EXPECT_TRUE(c->received.empty()) << c->received;
    }
    // A connection that never sends a byte ends too (the kernel may hold it
    // back from the server for a while first: deferred accept).
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closed_by_server());
    EXPECT_TRUE(connections_become(0));
}

TEST_F(OverlayStreamTest, StopClosesStreamsAndACaptionSetWhileStoppedIsServedAfterStart)
{
    start(quick_limits());
    Client c(port, "GET /events HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(c.read_until("data: "));
    server->stop_obs_server();
    EXPECT_TRUE(c.closed_by_server());
    server->caption_changed(QStringLiteral("while stopped"));
    Config same;
    same.set("obs_port", port);
    ASSERT_TRUE(server->start_obs_server(same));
    EXPECT_EQ(split_response(get(port, "/caption")).body, R"({"text": "while stopped"})");
}

TEST_F(OverlayStreamTest, ARestartWithPagesStreamingAndAChildProcessRunningAnswersTheNextRequests)
{
    start(OverlayLimits{}); // the limits the application runs with
    Client a(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    Client b(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(a.read_until("data: "));
    ASSERT_TRUE(b.read_until("data: "));
    // A program started meanwhile (an editor, a browser) must not inherit
    // the sockets: it would keep the port bound and the restart would fail.
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    Config same;
    same.set("obs_enabled", true);
    same.set("obs_port", port);
    ASSERT_TRUE(server->restart_obs_server(same));
    EXPECT_TRUE(a.closed_by_server());
    server->caption_changed(QStringLiteral("after the restart"));
    EXPECT_EQ(split_response(get(port, "/caption")).body, R"({"text": "after the restart"})");
    Client c(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(c.read_until("after the restart"));
    child.kill();
    child.waitForFinished(5000);
}

TEST_F(OverlayStreamTest, LangPicksTheLanguageOfTheCaptionTheStreamAndThePages)
{
    start(quick_limits());
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}, {QStringLiteral("fr"), QStringLiteral("French")},
        {QStringLiteral("de"), QStringLiteral("German")}});
    server->lane_sink(2).caption_changed(QStringLiteral("Bonjour"));
    server->lane_sink(3).caption_changed(QStringLiteral("Hallo"));
    // The next run: French and German end, Chinese takes French's lane.
    server->set_languages(
        {{QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("es"), QStringLiteral("Spanish")},
            {QStringLiteral("zh-Hant"), QStringLiteral("Chinese (Traditional)")}});
    server->caption_changed(QStringLiteral("Hello"));
    server->lane_sink(1).caption_changed(QStringLiteral("Hola"));
    server->lane_sink(2).caption_changed(QStringLiteral("Ni hao"));
    server->lane_sink(3).caption_changed(QStringLiteral("Hallo again")); // no longer listed

    const struct {
        std::string query;
        std::string caption; // none: not found
    } cases[] = {
        {"", "Hello"},
        {"?lang=en", "Hello"},
        {"?lang=es", "Hola"},
        {"?lang=zh-Hant", "Ni hao"},
        {"?lang=ZH-hant", "Ni hao"},
        {"?poll=1&lang=es&size=4", "Hola"},
        {"?lang=es&lang=en", "Hola"},
        {"?xlang=es&LANG=es&=es", "Hello"},
        {"?lang=fr", ""},
        {"?lang=de", ""},
        {"?lang=it", ""},
        {"?lang=", ""},
        {"?lang", ""},
        {"?lang=%65%73", ""},
        {"?lang=es%00", ""},
        {"?lang=es-", ""},
        {"?lang=../es", ""},
        {"?lang=es,en", ""},
        {"?lang=" + std::string(3000, 'e'), ""},
    };
    for (const auto& c : cases) {
        const bool found = !c.caption.empty();
        for (const std::string path : {"/caption", "/events", "/", "/live"}) {
            const std::string target = path + c.query;
            if (path == "/events" && found) {
                Client stream(port, "GET " + target + " HTTP/1.1\r\n\r\n");
                ASSERT_TRUE(stream.read_events(1)) << target;
                EXPECT_EQ(stream.events().front(), text_json(c.caption)) << target;
                continue;
            }
            const RawResponse r = split_response(get(port, target));
            // The overlay page waits for a language that looks like one: it
            // carries no caption itself, and a browser source may be set up
            // before the run that brings its language.
            const std::string value = c.query.rfind("?lang=", 0) == 0 ? c.query.substr(6) : std::string();
            const bool waits = path == "/" && !value.empty() && value.size() <= 35
                && value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-")
                    == std::string::npos;
            if (!found && waits) {
                EXPECT_EQ(r.body, std::string(OBS_PAGE)) << target;
                continue;
            }
            if (!found) {
                EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << target;
                EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos) << target;
                EXPECT_EQ(r.body, UNKNOWN_LANGUAGE) << target;
                continue;
            }
            EXPECT_NE(r.status_line.find(" 200 "), std::string::npos) << target << ": " << r.status_line;
            const std::string expected = path == "/caption" ? text_json(c.caption)
                : path == "/"                               ? std::string(OBS_PAGE)
                                                            : std::string(LIVE_PAGE);
            EXPECT_EQ(r.body, expected) << target;
        }
    }
}

TEST_F(OverlayStreamTest, StreamsOfTwoLanguagesEachHearOnlyTheirOwnInOrder)
{
    start(quick_limits());
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}});
    CaptionSink& english = *server;
    CaptionSink& spanish = server->lane_sink(1);
    Client en(port, "GET /events HTTP/1.1\r\n\r\n");
    Client es(port, "GET /events?lang=es HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(en.read_events(1));
    ASSERT_TRUE(es.read_events(1));
    // Each change is heard before the next, so coalescing skips none; a
    // change leaked to the other stream would come before its next own one.
    const struct {
        CaptionSink& sink;
        Client& reader;
        QString text;
    } steps[] = {
        {english, en, QStringLiteral("One")},
        {spanish, es, QStringLiteral("Uno")},
        {english, en, QStringLiteral("One two")},
        {spanish, es, QStringLiteral("Uno dos")},
        {english, en, QString()},
        {spanish, es, QString()},
        {english, en, QStringLiteral("Three")},
        {spanish, es, QStringLiteral("Tres")},
    };
    for (const auto& step : steps) {
        const std::size_t heard = step.reader.events().size();
        if (step.text.isEmpty())
            step.sink.caption_cleared();
        else
            step.sink.caption_changed(step.text);
        ASSERT_TRUE(step.reader.read_events(heard + 1)) << step.text.toStdString();
    }
    EXPECT_EQ(en.events(),
        (std::vector<std::string>{
            text_json(""), text_json("One"), text_json("One two"), text_json(""), text_json("Three")}));
    EXPECT_EQ(es.events(),
        (std::vector<std::string>{
            text_json(""), text_json("Uno"), text_json("Uno dos"), text_json(""), text_json("Tres")}));
}

TEST_F(OverlayStreamTest, AStreamEndsWithItsLanguageAndNeverCarriesAnotherOnesText)
{
    start(quick_limits());
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}});
    server->lane_sink(1).caption_changed(QStringLiteral("Hola"));
    Client primary(port, "GET /events HTTP/1.1\r\n\r\n");
    Client english(port, "GET /events?lang=en HTTP/1.1\r\n\r\n");
    Client spanish(port, "GET /events?lang=es HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(primary.read_events(1));
    ASSERT_TRUE(english.read_events(1));
    ASSERT_TRUE(spanish.read_events(1));

    // The next run keeps English and gives Spanish's lane to French.
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("fr"), QStringLiteral("French")}});
    server->lane_sink(1).caption_changed(QStringLiteral("Bonjour"));
    EXPECT_TRUE(spanish.closed_by_server());
    EXPECT_EQ(spanish.events(), std::vector<std::string>{text_json("Hola")});
    EXPECT_EQ(split_response(get(port, "/events?lang=es")).body, UNKNOWN_LANGUAGE);
    Client french(port, "GET /events?lang=fr HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(french.read_events(1));
    EXPECT_EQ(french.events().front(), text_json("Bonjour"));
    server->caption_changed(QStringLiteral("Hello"));
    EXPECT_TRUE(primary.read_until(text_json("Hello")));
    EXPECT_TRUE(english.read_until(text_json("Hello")));

    // A new primary: the stream that named English ends, the one that named
    // no language follows the primary.
    server->set_languages({{QStringLiteral("de"), QStringLiteral("German")}});
    server->caption_changed(QStringLiteral("Hallo"));
    EXPECT_TRUE(english.closed_by_server());
    EXPECT_EQ(english.events().back(), text_json("Hello"));
    EXPECT_TRUE(french.closed_by_server());
    EXPECT_TRUE(primary.read_until(text_json("Hallo")));
    EXPECT_EQ(primary.received.find("Bonjour"), std::string::npos);
    EXPECT_EQ(primary.received.find("Hola"), std::string::npos);
}

TEST_F(OverlayStreamTest, LanguagesChangingWhileLanesPublishAndClientsReadNeverMix)
{
    start(quick_limits());
    // Clients of Spanish and of French, asking and streaming all along; each
    // caption carries its language's code.
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    const auto heard = [&](const std::string& code, const std::string& caption_json) {
        if (caption_json != text_json("")
            && caption_json.find(R"("text": ")" + code + " ") == std::string::npos)
            ++mixed;
    };
    std::vector<std::thread> clients;
    for (const std::string code : {"es", "fr"}) {
        clients.emplace_back([&, code] {
            while (!stop) {
                const RawResponse r = split_response(get(port, "/caption?lang=" + code));
                if (r.status_line.find(" 200 ") != std::string::npos)
                    heard(code, r.body);
            }
        });
        clients.emplace_back([&, code] {
            while (!stop) {
                Client stream(port, "GET /events?lang=" + code + " HTTP/1.1\r\n\r\n");
                stream.closed_by_server();
                for (const std::string& event : stream.events())
                    heard(code, event);
            }
        });
    }
    // Runs that take turns between Spanish and French on lane 1, each lane
    // published from a thread of its own while the languages change.
    std::thread primary([&] {
        for (int i = 0; !stop; ++i)
            server->caption_changed(QStringLiteral("en %1").arg(i));
    });
    for (int run = 0; run < 40; ++run) {
        const QString code = run % 2 ? QStringLiteral("fr") : QStringLiteral("es");
        server->set_languages({{QStringLiteral("en"), QStringLiteral("English")}, {code, code}});
        std::thread lane([&] {
            for (int i = 0; i < 20; ++i)
                server->lane_sink(1).caption_changed(code + QStringLiteral(" %1 %2").arg(run).arg(i));
        });
        lane.join();
        EXPECT_EQ(split_response(get(port, "/caption?lang=" + code.toStdString())).body,
            text_json(code.toStdString() + " " + std::to_string(run) + " 19"));
    }
    stop = true;
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")}}); // ends the streams
    primary.join();
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(mixed.load(), 0);
}

namespace {

// `seconds` of a sine at the voice's rate, 16-bit mono.
QByteArray voice_tone(double seconds)
{
    QByteArray pcm;
    for (int i = 0; i < int(seconds * VoiceLanes::RATE); ++i) {
        const auto s = std::int16_t((i / 30) % 2 ? 6000 : -6000);
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    return pcm;
}

std::string body_of(const std::string& received)
{
    const auto end = received.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received.substr(end + 4);
}

} // namespace

TEST_F(OverlayStreamTest, ListenStreamsALanguagesVoiceAsMp3WhileTheRunIsOn)
{
    start(OverlayLimits{});
    server->set_languages({{QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Spanish")}});
    // Between runs there is nothing to hear.
    EXPECT_EQ(split_response(get(port, "/listen?lang=es")).body, UNKNOWN_LANGUAGE);
    server->set_voice_live(true);
    for (const char* target : {"/listen?lang=fr", "/listen?lang=%3Cb%3E", "/listen?lang="})
        EXPECT_EQ(split_response(get(port, target)).status_line, "HTTP/1.1 404 Not Found") << target;

    Client spanish(port, "GET /listen?lang=ES HTTP/1.1\r\nHost: localhost\r\n\r\n");
    Client english(port, "GET /listen HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(spanish.read_until("\r\n\r\n"));
    EXPECT_EQ(spanish.received,
        "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Type: audio/mpeg\r\n"
        "X-Accel-Buffering: no\r\n\r\n");
    const auto deadline = Clock::now() + 5s;
    while ((server->listeners(0) != 1 || server->listeners(1) != 1) && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(server->listeners(1), 1u);
    EXPECT_EQ(server->listeners(0), 1u);
    EXPECT_EQ(server->listeners(2), 0u);

    // Speech and the silence after it arrive as whole 40 kbit/s frames.
    server->speech(1, voice_tone(0.2), VoiceLanes::RATE);
    ASSERT_TRUE(spanish.read_at_least(spanish.received.size() + 3000));
    const auto frames = mp3_frames(body_of(spanish.received).substr(0, 120 * 20));
    ASSERT_TRUE(frames) << body_of(spanish.received).size();
    EXPECT_EQ(frames->kbps, VoiceLanes::KBPS);
    ASSERT_TRUE(english.read_until("\r\n\r\n"));

    // A player that connects later starts at a frame.
    Client late(port, "GET /listen?lang=es HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(late.read_until("\r\n\r\n"));
    ASSERT_TRUE(late.read_at_least(late.received.size() + 2));
    EXPECT_EQ(body_of(late.received).substr(0, 1), "\xFF");

    // The run ends: so do its streams, and the count.
    server->set_voice_live(false);
    EXPECT_TRUE(late.closed_by_server());
    EXPECT_TRUE(spanish.closed_by_server());
    EXPECT_TRUE(english.closed_by_server());
    EXPECT_TRUE(connections_become(0));
    EXPECT_EQ(server->listeners(1), 0u);
    EXPECT_EQ(split_response(get(port, "/languages")).body,
        R"({"languages": [{"code": "en", "name": "English"}, {"code": "es", "name": "Spanish"}], "live": false})");
}
