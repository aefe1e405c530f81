/*
 * Tests ControlServer over real loopback sockets while pumping the event loop by hand. The fixture
 * starts a server with a token; an accepted action reaches its handler, which notes it in `asked`
 * and then replies from `answer` or parks the reply in `held` for the test to send. Simple
 * requests go through `call`, which reads until the server closes; streams and delayed answers use
 * their own sockets. Waits for an action must go through wait_until, since the handler runs only
 * when events are processed.
 */
#include "control/control_server.h"

#include "base/failure_text.h"
#include "outputs/lan_addresses.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using control_api::Action;

namespace {

const QString TOKEN = QStringLiteral("t0k3n-abcdefghijklmnopqrstuvwxyz-0123456789");
// Must stay below TOKEN, as globals in one file are initialised in order. It ends with its own
// line break, so an empty string in its place simply leaves the header out of a request.
const QByteArray AUTH = "Authorization: Bearer " + TOKEN.toLatin1() + "\r\n";

struct Reply {
    // Stays 0 if no status line came, which matches no status a test expects.
    int status = 0;
    QByteArray head;
    QByteArray body;
};

Reply parse(const QByteArray& raw)
{
    Reply r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    r.head = raw.left(end);
    // The 4 skips the blank line's bytes. Without the check, a missing blank line (-1) would take
    // the text from offset 3 as the body.
    r.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    if (raw.startsWith("HTTP/1.1 "))
        r.status = raw.mid(9, 3).toInt();
    return r;
}

// Runs the event loop until `done` holds or 5 s pass; the server's actions
// reach the UI thread through it.
template <class Done> bool wait_until(Done done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // processing an event.
    while (!done()) {
        if (timer.elapsed() > 5000)
            return false;
        // Returns at once if nothing is pending, so the loop polls and also notices conditions
        // that no event announces.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// One request over a real loopback connection; the whole answer once the
// server closes it.
Reply call(int port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    // The socket is not connected yet; Qt buffers the bytes and sends them once it is.
    socket.write(request);
    QByteArray raw;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    // connectToHost has already left UnconnectedState, so this waits for the close. A failed
    // connection ends it too, and then the status is 0. An event stream stays open, so it cannot
    // be read this way.
    EXPECT_TRUE(wait_until([&] { return socket.state() == QAbstractSocket::UnconnectedState; }))
        << request.data();
    // Picks up bytes still in the socket's buffer when it closed.
    raw += socket.readAll();
    return parse(raw);
}

QByteArray post(const char* path, const QByteArray& body = {}, const QByteArray& auth = AUTH)
{
    // The length is taken from the body and so always agrees with it; a request framed differently
    // has to be written out by hand.
    return "POST " + QByteArray(path) + " HTTP/1.1\r\nHost: localhost\r\n" + auth
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray get(const char* path, const QByteArray& auth = AUTH)
{
    return "GET " + QByteArray(path) + " HTTP/1.1\r\nHost: localhost\r\n" + auth + "\r\n";
}

struct Asked {
    Action action;
    QString language;
};

class ControlServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests must ask server.port() for it. The
    // assertion keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server.start(0, false, TOKEN)); }

    // The handler uses the members declared here, so they come before the server: they are built
    // first and destroyed after it.
    QObject context;
    std::vector<Asked> asked;
    // The next action's answer; none: the test replies itself later.
    std::optional<ControlServer::Answer> answer = ControlServer::Answer{200, R"({"ok":1})"};
    // Calling one of these sends the answer to the client that is still waiting.
    std::vector<ControlServer::Reply> held;
    ControlServer server{
        &context, [this](Action action, const QString& language, ControlServer::Reply reply) {
            // Noted before replying, so once `call` returns the entry is there.
            asked.push_back({action, language});
            if (answer)
                reply(*answer);
            else
                held.push_back(std::move(reply));
        }};
};

TEST_F(ControlServerTest, NothingIsDoneOrToldWithoutTheToken)
{
    const struct {
        QByteArray request;
        int status;
    } cases[] = {
        {post("/api/v1/start", {}, ""), 401},
        {post("/api/v1/start", {}, "Authorization: Bearer wrong\r\n"), 401},
        {post("/api/v1/start", {}, "Authorization: " + TOKEN.toLatin1() + "\r\n"), 401},
        {get("/api/v1/state", ""), 401}, {get("/nothing/here", ""), 401}, // not even what exists is told
        {post("/api/v1/language", R"({"name": "Spanish"})", "Authorization: Bearer x\r\n"), 401},
        {post("/api/v1/start", QByteArray(5000, 'x'), ""), 401}, // the token before the length
    };
    for (const auto& c : cases) {
        const Reply r = call(server.port(), c.request);
        EXPECT_EQ(r.status, c.status) << c.request.data();
        EXPECT_TRUE(r.head.contains("WWW-Authenticate: Bearer")) << c.request.data();
    }
    // A refusal must also keep the request from the handler; the right status alone would not show
    // that.
    EXPECT_TRUE(asked.empty());
}

// The chunked row declares no Content-Length to refuse by: its chunk size is hexadecimal, 1001
// being 4097 bytes, so the limit has to hold for chunked bodies as well.
TEST_F(ControlServerTest, AnswersEachRequestByItsRouteAndNeverForOtherOrigins)
{
    const struct {
        QByteArray request;
        int status;
        const char* header; // one the answer must carry
    } cases[] = {
        {get("/api/v1/nothing"), 404, nullptr},
        {get("/api/v1/start"), 405, "Allow: POST"},
        {post("/api/v1/state"), 405, "Allow: GET"},
        // A browser's preflight for a cross-origin POST is refused.
        {"OPTIONS /api/v1/start HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n" + AUTH
                + "\r\n",
            405, nullptr},
        {post("/api/v1/language", R"({"name": 5})"), 400, nullptr},
        {post("/api/v1/language", "not json"), 400, nullptr},
        {post("/api/v1/start", QByteArray(5000, 'x')), 413, nullptr},
        {"POST /api/v1/start HTTP/1.1\r\nHost: localhost\r\n" + AUTH
                + "Transfer-Encoding: chunked\r\n\r\n1001\r\n" + QByteArray(4097, 'x') + "\r\n0\r\n\r\n",
            413, nullptr},
        {"GET /api/v1/state HTTP/1.1\r\nHost: localhost\r\n" + AUTH + "X-Pad: " + QByteArray(9000, 'p')
                + "\r\n\r\n",
            431, nullptr},
        {"NOT HTTP AT ALL\r\n\r\n", 400, nullptr},
        // A page of another site that points its name at this computer.
        {"GET /api/v1/state HTTP/1.1\r\nHost: evil.example\r\n" + AUTH + "\r\n", 421, nullptr},
        {get("/api/v1/state"), 200, "Content-Type: application/json"},
    };
    for (const auto& c : cases) {
        const Reply r = call(server.port(), c.request);
        // The message shows up to 60 bytes after the Authorization line, which leaves the token
        // out of it.
        EXPECT_EQ(r.status, c.status)
            << c.request.mid(c.request.indexOf("\r\n", c.request.indexOf("Authorization")), 60).data();
        if (c.header) {
            EXPECT_TRUE(r.head.contains(c.header)) << r.head.data();
        }
        // Checked on every row, the 200 included: without such a header a browser does not let a
        // page of another origin read the answer.
        EXPECT_FALSE(r.head.contains("Access-Control")) << r.head.data();
    }
    // Even the row that succeeds leaves this empty, because reading the state does not pass
    // through the handler.
    EXPECT_TRUE(asked.empty());
}

TEST_F(ControlServerTest, StateCarriesTheUiStateWithTheCaptionsOfEachLanguage)
{
    control_api::State state;
    state.running = true;
    state.primary = QStringLiteral("English");
    state.languages = {{QStringLiteral("English"), QStringLiteral("live"), {}},
        {QStringLiteral("Spanish"), QStringLiteral("live"), {}}};
    server.set_state(state);
    // A lane's number is its index in state.languages. With two languages, lanes 0 and 1 exist for
    // the run, and what lane 2 says must not show up in the answer.
    server.lane_sink(0).caption_changed(QStringLiteral("Good morning"));
    server.lane_sink(1).caption_changed(QStringLiteral("Buenos días"));
    server.lane_sink(2).caption_changed(QStringLiteral("not a language of the run"));

    state.languages[0].caption = QStringLiteral("Good morning");
    state.languages[1].caption = QStringLiteral("Buenos días");
    // The state given to the server had empty captions, so the ones expected here can only have
    // come through the lane sinks.
    const Reply r = call(server.port(), get("/api/v1/state"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.toStdString(), control_api::state_json(state));
}

TEST_F(ControlServerTest, AnActionWaitsForTheUiThreadsAnswer)
{
    // Answered at once, with the body the UI thread gave.
    Reply r = call(server.port(), post("/api/v1/language", R"({"name": "Spanish"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":1})");
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].action, Action::Language);
    EXPECT_EQ(asked[0].language, QStringLiteral("Spanish"));

    // Answered later (a start waits for the run), and refused.
    answer.reset();
    QTcpSocket socket;
    QByteArray raw;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    socket.write(post("/api/v1/start"));
    // From here the handler has the action but has not replied, so the client must still be
    // waiting.
    ASSERT_TRUE(wait_until([&] { return held.size() == 1; }));
    EXPECT_EQ(asked.back().action, Action::Start);
    EXPECT_TRUE(raw.isEmpty());
    // Sends the status and body as given, and the server then closes the connection, which ends
    // the next wait.
    held[0]({409, R"({"error":"🔴 No API key"})"});
    ASSERT_TRUE(wait_until([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    raw += socket.readAll();
    r = parse(raw);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"🔴 No API key"})");
}

TEST_F(ControlServerTest, TheEventStreamCarriesEveryChangeOfTheState)
{
    QTcpSocket socket;
    QByteArray raw;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    socket.write(get("/api/v1/state/events"));
    // No state has been set yet: a new stream gets the current state at once, without waiting for
    // a change.
    ASSERT_TRUE(wait_until([&] { return raw.count("data: ") == 1; }));
    EXPECT_TRUE(raw.contains("Content-Type: text/event-stream"));

    control_api::State state;
    state.running = true;
    state.languages = {{QStringLiteral("English"), QStringLiteral("live"), {}}};
    server.set_state(state);
    ASSERT_TRUE(wait_until([&] { return raw.contains(R"("running":true)"); }));
    server.lane_sink(0).caption_changed(QStringLiteral("Hello"));
    ASSERT_TRUE(wait_until([&] { return raw.contains(R"("caption":"Hello")"); }));
    // The same state again is no change.
    const qsizetype events = raw.count("data: ");
    server.set_state(state);
    server.lane_sink(0).caption_changed(QStringLiteral("Hello"));
    server.lane_sink(0).caption_cleared();
    ASSERT_TRUE(wait_until([&] { return raw.contains(R"("caption":"")"); }));
    EXPECT_LE(raw.count("data: "), events + 1);
}

// Idle connections from one other computer (127.0.0.2 stands in for one)
// take its share and are then answered 503; Companion on this computer and
// a control surface elsewhere still get in.
TEST_F(ControlServerTest, OneComputerHoldingConnectionsCannotKeepOthersOut)
{
    // Held by pointer because a QTcpSocket can be neither copied nor moved, and kept in the vector
    // so that the connections stay open.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Binding the client's side decides which computer the server believes it is talking to.
        ASSERT_TRUE(socket->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
        ASSERT_TRUE(socket->waitForConnected(2000));
        idle.push_back(std::move(socket));
    }
    ASSERT_TRUE(wait_until([&] {
        // The condition runs many times, so the count starts over each time instead of adding up.
        refused = 0;
        for (const auto& s : idle)
            refused += s->bytesAvailable() > 0 && s->peek(12) == "HTTP/1.1 503";
        // Of 20 connections 8 are kept and 12 refused, although none of them sent a request. peek
        // leaves the bytes in place, so a refusal counts again on the next round and can still be
        // read below.
        return refused == 12;
    })) << refused;
    EXPECT_TRUE(idle.back()->readAll().contains("Retry-After: 5"));
    EXPECT_EQ(call(server.port(), post("/api/v1/start")).status, 200);

    QTcpSocket elsewhere;
    ASSERT_TRUE(elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    elsewhere.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    elsewhere.write(post("/api/v1/stop"));
    ASSERT_TRUE(wait_until([&] { return elsewhere.bytesAvailable() > 0; }));
    EXPECT_TRUE(elsewhere.readAll().startsWith("HTTP/1.1 200"));
}

// A connection that says nothing is let go long before one that is slow to
// finish its head.
TEST(ControlServerLimits, ASilentConnectionIsClosedSoonerThanASlowHead)
{
    QObject context;
    ControlServer::Limits limits;
    // Only this limit is shortened; the others keep their defaults, so the slow client has time to
    // finish.
    limits.first_byte_timeout = std::chrono::milliseconds(100);
    ControlServer server(
        &context,
        [](Action, const QString&, ControlServer::Reply reply) {
            reply({200, "{}"});
        },
        limits);
    ASSERT_TRUE(server.start(0, false, TOKEN));
    QTcpSocket silent;
    QTcpSocket slow;
    silent.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    slow.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    // One byte is enough to end the wait for a first byte; after it, the longer limit for the
    // whole head applies.
    slow.write("G");
    ASSERT_TRUE(wait_until([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);
    // The first letter has already gone out, so the rest completes a single valid GET.
    slow.write(get("/api/v1/state").mid(1));
    ASSERT_TRUE(wait_until([&] { return slow.bytesAvailable() > 0; }));
    EXPECT_TRUE(slow.readAll().startsWith("HTTP/1.1 200"));
}

// A state stream whose client keeps sending is closed past a few KB.
TEST_F(ControlServerTest, AStreamClientThatKeepsSendingIsClosed)
{
    QTcpSocket chatty;
    chatty.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    chatty.write(get("/api/v1/state/events"));
    // Once an answer has begun, what is sent next counts as input on an open stream and not as
    // part of the request.
    ASSERT_TRUE(wait_until([&] { return chatty.bytesAvailable() > 0; }));
    chatty.write(QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(wait_until([&] { return chatty.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(ControlServerTest, StopIsPromptWithStreamsAndActionsOpenAndFreesThePort)
{
    // With no answer ready, the action below stays open until the server stops.
    answer.reset();
    QTcpSocket stream;
    QTcpSocket acting;
    stream.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    stream.write(get("/api/v1/state/events"));
    acting.connectToHost(QStringLiteral("127.0.0.1"), quint16(server.port()));
    acting.write(post("/api/v1/stop"));
    // Both must be under way before the stop: the action held by the handler, and the stream
    // already answered.
    ASSERT_TRUE(wait_until([&] { return held.size() == 1 && stream.bytesAvailable() > 0; }));

    const int port = server.port();
    QElapsedTimer timer;
    timer.start();
    server.stop();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(server.is_running());
    // The late answer finds no server, and says nothing.
    held[0]({200, "{}"});
    // Delivers whatever the late reply may have posted, so that a failure would show here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(wait_until([&] {
        return stream.state() == QAbstractSocket::UnconnectedState
            && acting.state() == QAbstractSocket::UnconnectedState;
    }));
    // Starting on the same number proves that the listening socket was released, and that a
    // stopped server can start again.
    EXPECT_TRUE(server.start(port, false, TOKEN));
}

TEST(ControlServerStart, RefusesWhatCannotServe)
{
    QObject context;
    ControlServer server(&context, [](Action, const QString&, ControlServer::Reply reply) { reply({}); });
    ControlServer other(&context, [](Action, const QString&, ControlServer::Reply reply) { reply({}); });
    EXPECT_EQ(failure_text(server.start(0, false, {})),
        QStringLiteral("🟡 Show control could not start on port 0: no token"));
    // The range has to be checked on the full int: cut to 16 bits, 70000 would become 4464, a
    // valid port.
    EXPECT_EQ(failure_text(server.start(70000, false, TOKEN)),
        QStringLiteral("🟡 Show control could not start on port 70000: port must be 0-65535"));
    // Also shows that two failed starts leave the server able to start.
    ASSERT_TRUE(server.start(0, false, TOKEN));
    // Two servers cannot share a port. Only the beginning of the message is compared, since the
    // port number varies from run to run.
    const auto taken = other.start(server.port(), false, TOKEN);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().startsWith(QStringLiteral("🟡 Show control could not start on port ")));
    EXPECT_FALSE(other.is_running());
}

// Whether a TCP connection to the server at `host` is taken.
bool reaches(const ControlServer& server, const QString& host)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(server.port()));
    // The result is ignored on purpose: if nothing answers within 5 s the socket is still
    // connecting, and the return below gives false.
    wait_until([&] {
        return socket.state() != QAbstractSocket::ConnectingState
            && socket.state() != QAbstractSocket::HostLookupState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

TEST(ControlServerStart, ListensOnLoopbackOnlyUnlessTheNetworkIsAllowed)
{
    const QStringList lan = lan_ipv4_addresses();
    // Without a second address there is nothing to tell loopback from the network, so the test is
    // skipped and does not pass by default.
    if (lan.isEmpty())
        GTEST_SKIP() << "this machine has no network address besides loopback";
    QObject context;
    ControlServer server(&context, [](Action, const QString&, ControlServer::Reply reply) { reply({}); });
    ASSERT_TRUE(server.start(0, false, TOKEN));
    EXPECT_TRUE(reaches(server, QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(reaches(server, lan.first()));
    server.stop();
    // Port 0 may give another number this time; `reaches` asks the server for its port on each
    // call.
    ASSERT_TRUE(server.start(0, true, TOKEN));
    EXPECT_TRUE(reaches(server, lan.first()));
}

// On the network, a chosen address of this computer is the only one that
// answers (127.0.0.2 stands in for a network card: the whole of 127/8 is
// this computer's).
TEST(ControlServerStart, ListensOnlyOnTheChosenInterface)
{
    QObject context;
    ControlServer server(&context, [](Action, const QString&, ControlServer::Reply reply) { reply({}); });
    ASSERT_TRUE(server.start(0, true, TOKEN, QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(reaches(server, QStringLiteral("127.0.0.2")));
    // Listening on one address leaves out even loopback, so a client on this computer must use the
    // chosen address too.
    EXPECT_FALSE(reaches(server, QStringLiteral("127.0.0.1")));
    server.stop();
    // Not chosen while the network is not allowed.
    ASSERT_TRUE(server.start(0, false, TOKEN, QStringLiteral("127.0.0.2")));
    // With the network not allowed, the chosen address is ignored and not an error: the server
    // starts on loopback.
    EXPECT_TRUE(reaches(server, QStringLiteral("127.0.0.1")));
    server.stop();

    EXPECT_EQ(failure_text(server.start(0, true, TOKEN, QStringLiteral("the hall"))),
        QStringLiteral("🟡 Show control could not start on port 0: the hall is not an IPv4 address"));
    // An address this computer does not have (its network card is gone).
    const auto gone = server.start(0, true, TOKEN, QStringLiteral("192.0.2.7"));
    // Such a start must fail and not fall back to other addresses, which would open the server
    // where nobody chose to.
    ASSERT_FALSE(gone);
    // Matches one word of the system's own error text, so the check depends on how the platform
    // words it.
    EXPECT_TRUE(gone.error().contains(QStringLiteral("assign"))) << gone.error().toStdString();
}

} // namespace
