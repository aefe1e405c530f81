#include "fake_live_server.h"
#include "time_code.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <set>

using nlohmann::json;

namespace {

struct Reply {
    QStringList frames;
    int close_code = 0;
    QString close_reason;
};

// One raw client: opens `path` with `headers`, sends `setup`, collects what comes back.
Reply exchange(FakeLiveServer& server, const QString& path, const QByteArray& header, const QByteArray& value,
    const QByteArray& setup)
{
    QWebSocket socket;
    Reply reply;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
        [&](const QString& text) { reply.frames << text; });
    QObject::connect(
        &socket, &QWebSocket::connected, &socket, [&] { socket.sendTextMessage(QString::fromUtf8(setup)); });
    QNetworkRequest request(QUrl(server.url() + path));
    request.setRawHeader(header, value);
    socket.open(request);
    (void)QTest::qWaitFor(
        [&] { return !reply.frames.isEmpty() || socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
    reply.close_code = int(socket.closeCode());
    reply.close_reason = socket.closeReason();
    return reply;
}

const QString KEY_PATH
    = QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
const QString TOKEN_PATH = QStringLiteral(
    "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained");

// A valid setup; `resumption` (an object) is added as its sessionResumption.
QByteArray setup_message(const json& resumption = nullptr)
{
    json setup = {{"model", FakeLiveServer::MODEL},
        {"generationConfig", {{"translationConfig", {{"targetLanguageCode", "de"}}}}}};
    if (!resumption.is_null())
        setup["sessionResumption"] = resumption;
    return QByteArray::fromStdString(json{{"setup", setup}}.dump());
}

// A client over loopback that sends `setup` (unless empty) once connected and
// keeps every frame, the pongs and the close.
struct Client {
    // Over wss, `trusted` is the one certificate the client trusts.
    explicit Client(FakeLiveServer& server, const QByteArray& setup = setup_message(),
        const std::optional<QSslCertificate>& trusted = std::nullopt)
    {
        if (trusted) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates({*trusted});
            socket.setSslConfiguration(tls);
        }
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            frames.push_back(json::parse(text.toStdString()));
            frame_at.push_back(clock.elapsed());
        });
        QObject::connect(&socket, &QWebSocket::pong, &socket, [this] {
            ++pongs;
            pong_at.push_back(clock.elapsed());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] {
            closed = true;
            closed_at = clock.elapsed();
        });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this, setup] {
            if (!setup.isEmpty())
                socket.sendTextMessage(QString::fromUtf8(setup));
        });
        QNetworkRequest request(QUrl(server.url() + KEY_PATH));
        request.setRawHeader("x-goog-api-key", "k");
        clock.start();
        socket.open(request);
    }
    bool wait_frames(std::size_t n, int timeout_ms = 3000)
    {
        return QTest::qWaitFor([&] { return frames.size() >= n || closed; }, timeout_ms)
            && frames.size() >= n;
    }
    bool wait_closed(int timeout_ms = 5000)
    {
        return QTest::qWaitFor([&] { return closed; }, timeout_ms);
    }
    void send_audio(const std::vector<std::int16_t>& pcm)
    {
        const QByteArray bytes(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2));
        const json message = {{"realtimeInput",
            {{"audio", {{"data", bytes.toBase64().toStdString()}, {"mimeType", "audio/pcm;rate=16000"}}}}}};
        socket.sendTextMessage(QString::fromStdString(message.dump()));
    }

    QWebSocket socket;
    QElapsedTimer clock;
    std::vector<json> frames;
    std::vector<qint64> frame_at;
    int pongs = 0;
    std::vector<qint64> pong_at;
    bool closed = false;
    qint64 closed_at = 0;
};

json handle_update(const char* handle)
{
    return {{"sessionResumptionUpdate", {{"newHandle", handle}, {"resumable", true}}}};
}

} // namespace

TEST(FakeLiveServer, AcceptsBothPathFormsAndBothCasings)
{
    FakeLiveServer server;
    server.set_api_key(QStringLiteral("k"));
    ASSERT_NE(server.listen(), 0);
    const QByteArray camel
        = R"({"setup":{"model":"models/gemini-3.5-live-translate-preview","generationConfig":{"translationConfig":{"targetLanguageCode":"de"}}}})";
    const QByteArray snake
        = R"({"setup":{"model":"models/gemini-3.5-live-translate-preview","generation_config":{"translation_config":{"target_language_code":"de"}}}})";

    auto r = exchange(server, QStringLiteral("/") + KEY_PATH, "x-goog-api-key", "k", snake);
    ASSERT_EQ(r.frames.size(), 1) << r.close_code << " " << r.close_reason.toStdString() << " "
                                  << server.records().at(0).path.toStdString();
    EXPECT_TRUE(r.frames[0].contains(QStringLiteral("\"setupComplete\"")));
    EXPECT_TRUE(r.frames[0].contains(u'\n')); // pretty-printed, like the service

    r = exchange(server, TOKEN_PATH, "Authorization", "Token k", camel);
    ASSERT_EQ(r.frames.size(), 1);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "wrong", camel);
    EXPECT_TRUE(r.frames.isEmpty());
    EXPECT_EQ(r.close_code, 1007);
    EXPECT_EQ(r.close_reason, FakeLiveServer::BAD_KEY_REASON);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "k",
        R"({"setup":{"model":"models/gemini-3.5-live-translate-preview"}})");
    EXPECT_EQ(r.close_code, 1007);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "k",
        R"({"setup":{"model":"models/other","generationConfig":{"translationConfig":{"targetLanguageCode":"de"}}}})");
    EXPECT_EQ(r.close_code, 1008);

    ASSERT_EQ(server.connection_count(), 5);
    EXPECT_TRUE(server.records()[1].setup.has_value());
}

// The close after a goAway comes when its time left is up, at close_after_ms
// if given, and not at all for a goAway without time left.
TEST(FakeLiveServer, GoAwayThenTheCloseWhenTheTimeIsUp)
{
    struct Case {
        const char* steps;
        const char* go_away_all; // then called with this time left, unless null
        json go_away;
        int close_code;
        int close_after_ms; // at least this long after the goAway
    };
    const Case cases[] = {
        {R"([{"go_away":"0.3s"}])", nullptr, {{"timeLeft", "0.3s"}}, 1011, 300},
        {R"([{"go_away":"30s","close_after_ms":200}])", nullptr, {{"timeLeft", "30s"}}, 1011, 200},
        {R"([{"go_away":"50s","close_after_ms":0}])", nullptr, {{"timeLeft", "50s"}}, 1011, 0},
        {R"([{"go_away":null},{"after_ms":300,"close":1000}])", nullptr, json::object(), 1000, 300},
        {"[]", "0.2s", {{"timeLeft", "0.2s"}}, 1011, 200},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.steps);
        FakeLiveServer server(json{{"connections", {{{"steps", json::parse(test.steps)}}}}});
        ASSERT_NE(server.listen(), 0);
        Client client(server);
        if (test.go_away_all) {
            ASSERT_TRUE(client.wait_frames(1));
            server.go_away_all(QString::fromLatin1(test.go_away_all));
        }
        ASSERT_TRUE(client.wait_closed());
        ASSERT_EQ(client.frames.size(), 2U);
        EXPECT_EQ(client.frames[1], (json{{"goAway", test.go_away}}));
        EXPECT_EQ(int(client.socket.closeCode()), test.close_code);
        if (test.close_code == 1011) {
            EXPECT_EQ(client.socket.closeReason(), FakeLiveServer::DEADLINE_REASON);
        }
        // Measured at the client, less what the goAway's delivery may have taken.
        EXPECT_GE(client.closed_at - client.frame_at[1], test.close_after_ms - 50);
    }
}

// Handles come right after setupComplete and then every resumption_update_ms,
// unique across the server; a handle resumes its session on a new connection.
TEST(FakeLiveServer, IssuesResumptionHandlesAndResumesWithThem)
{
    FakeLiveServer server(json{{"resumption_update_ms", 100}});
    ASSERT_NE(server.listen(), 0);
    auto first = std::make_unique<Client>(server, setup_message(json::object()));
    Client plain(server);
    ASSERT_TRUE(first->wait_frames(3));
    EXPECT_EQ(first->frames[0], (json{{"setupComplete", json::object()}}));
    EXPECT_EQ(first->frames[1], handle_update("h-1"));
    EXPECT_EQ(first->frames[2], handle_update("h-2"));
    ASSERT_TRUE(plain.wait_frames(1));
    EXPECT_EQ(plain.frames.size(), 1U); // no resumption asked, no handles
    EXPECT_FALSE(server.records()[1].resumption_requested);
    EXPECT_TRUE(server.records()[1].issued_handles.empty());

    const auto& record = server.records()[0];
    EXPECT_TRUE(record.resumption_requested);
    EXPECT_TRUE(record.resume_handle.isEmpty());
    EXPECT_FALSE(record.resume_handle_known);
    first->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
    const QString latest = server.records()[0].issued_handles.back();
    first.reset();

    Client resumed(server, setup_message({{"handle", latest.toStdString()}}));
    ASSERT_TRUE(resumed.wait_frames(2));
    EXPECT_EQ(resumed.frames[0], (json{{"setupComplete", json::object()}}));
    EXPECT_TRUE(resumed.frames[1].contains("sessionResumptionUpdate"));
    const auto& again = server.records()[2];
    EXPECT_TRUE(again.resumption_requested);
    EXPECT_EQ(again.resume_handle, latest);
    EXPECT_TRUE(again.resume_handle_known);
    EXPECT_EQ(again.session, server.records()[0].session);
    EXPECT_NE(server.records()[1].session, server.records()[0].session);

    std::vector<QString> all;
    for (const auto& r : server.records())
        all.insert(all.end(), r.issued_handles.begin(), r.issued_handles.end());
    EXPECT_EQ(std::set<QString>(all.begin(), all.end()).size(), all.size());
}

// Setups the service refuses before setupComplete: an unknown handle, any
// resumption where it is rejected, a resume while the session's connection is
// still open (where that is refused).
TEST(FakeLiveServer, RefusesResumptionsBeforeSetupComplete)
{
    enum class Handle { None, Unknown, Issued };
    struct Case {
        const char* name;
        const char* scenario;
        bool close_first; // the first connection ends before the second one's setup
        Handle handle; // what the second connection's setup resumes with
        int close_code; // 0: setupComplete
        QString reason;
    };
    const Case cases[] = {
        {"unknown handle", "{}", true, Handle::Unknown, 1008, FakeLiveServer::UNKNOWN_HANDLE_REASON},
        {"rejected", R"({"reject_resumption":true})", true, Handle::None, 1007,
            FakeLiveServer::INVALID_ARGUMENT_REASON},
        {"rejected on that connection", R"({"connections":[{},{"reject_resumption":true}]})", true,
            Handle::Issued, 1007, FakeLiveServer::INVALID_ARGUMENT_REASON},
        {"still open", R"({"refuse_resume_while_open":true})", false, Handle::Issued, 1008,
            FakeLiveServer::ALREADY_CONNECTED_REASON},
        {"closed before", R"({"refuse_resume_while_open":true})", true, Handle::Issued, 0, {}},
        {"open, allowed", "{}", false, Handle::Issued, 0, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeLiveServer server(json::parse(test.scenario));
        ASSERT_NE(server.listen(), 0);
        auto first = std::make_unique<Client>(server, setup_message(json::object()));
        // Its handle, or its refusal where resumption is rejected.
        (void)first->wait_frames(2);
        if (test.close_first) {
            first->socket.close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
        }
        json resumption = json::object();
        if (test.handle == Handle::Unknown)
            resumption["handle"] = "h-999";
        else if (test.handle == Handle::Issued)
            resumption["handle"] = server.records()[0].issued_handles.at(0).toStdString();
        Client second(server, setup_message(resumption));
        if (test.close_code == 0) {
            ASSERT_TRUE(second.wait_frames(1));
            EXPECT_EQ(second.frames[0], (json{{"setupComplete", json::object()}}));
            continue;
        }
        ASSERT_TRUE(second.wait_closed());
        EXPECT_TRUE(second.frames.empty());
        EXPECT_EQ(int(second.socket.closeCode()), test.close_code);
        EXPECT_EQ(second.socket.closeReason(), test.reason);
        const auto& record = server.records()[1];
        EXPECT_TRUE(record.resumption_requested);
        EXPECT_EQ(record.resume_handle_known, test.handle == Handle::Issued);
    }
}

// While it generates a reply the service says the session cannot be resumed
// (resumable: false); a handle sent then is never taken.
TEST(FakeLiveServer, HandlesAreUnresumableWhileAReplyIsGenerated)
{
    FakeLiveServer server(json::parse(R"({"unresumable_while_generating":true,"resumption_update_ms":40,
        "connections":[{"steps":[{"after_ms":100,"transcript":" Hello"},
            {"after_ms":300,"transcript":" there","turn_complete":true}]}]})"));
    ASSERT_NE(server.listen(), 0);
    auto first = std::make_unique<Client>(server, setup_message(json::object()));
    // Until two updates after the reply's turnComplete.
    const auto after_reply = [&] {
        const auto end = std::find_if(first->frames.begin(), first->frames.end(), [](const json& f) {
            return f.contains("serverContent") && f["serverContent"].contains("turnComplete");
        });
        return end == first->frames.end() ? 0 : int(first->frames.end() - end) - 1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return after_reply() >= 2; }, 3000));
    // In order: resumable, then unresumable from the reply's first words to
    // its turnComplete, then resumable again.
    std::string pattern;
    for (const json& frame : first->frames) {
        if (frame.contains("sessionResumptionUpdate")) {
            const json& update = frame["sessionResumptionUpdate"];
            const bool resumable = update.value("resumable", false);
            EXPECT_EQ(update.value("newHandle", "").rfind(resumable ? "h-" : "u-", 0), 0u) << update.dump();
            if (pattern.empty() || pattern.back() != (resumable ? 'R' : 'u'))
                pattern += resumable ? 'R' : 'u';
        }
    }
    EXPECT_EQ(pattern, "RuR");
    const QString unresumable = server.records()[0].unresumable_handles.at(0);
    first->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
    Client resumed(server, setup_message({{"handle", unresumable.toStdString()}}));
    ASSERT_TRUE(resumed.wait_closed());
    EXPECT_EQ(int(resumed.socket.closeCode()), 1008);
    EXPECT_EQ(resumed.socket.closeReason(), FakeLiveServer::UNKNOWN_HANDLE_REASON);
}

// Handles expire (handle_ttl_ms): a resume with an old one is refused as with
// an unknown one. A resume while the session's older connection is open
// ends that one (kick_on_resume: 1008, or the code given).
TEST(FakeLiveServer, HandlesExpireAndAResumeEndsTheOlderConnection)
{
    struct Case {
        const char* scenario;
        int wait_ms; // after the first connection's first handle
        bool close_first;
        int second_close; // 0: set up
        int first_close; // what ended the first connection, 0: the client
    };
    const Case cases[] = {
        {R"({"handle_ttl_ms":150})", 400, true, 1008, 0},
        {R"({"handle_ttl_ms":1500})", 0, true, 0, 0},
        {R"({"kick_on_resume":true})", 0, false, 0, 1008},
        {R"({"kick_on_resume":1011})", 0, false, 0, 1011},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.scenario);
        FakeLiveServer server(json::parse(test.scenario));
        ASSERT_NE(server.listen(), 0);
        Client first(server, setup_message(json::object()));
        ASSERT_TRUE(first.wait_frames(2));
        const QString handle = server.records()[0].issued_handles.at(0);
        QTest::qWait(test.wait_ms);
        if (test.close_first) {
            first.socket.close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
        }
        Client second(server, setup_message({{"handle", handle.toStdString()}}));
        if (test.second_close != 0) {
            ASSERT_TRUE(second.wait_closed());
            EXPECT_EQ(int(second.socket.closeCode()), test.second_close);
            EXPECT_EQ(second.socket.closeReason(), FakeLiveServer::UNKNOWN_HANDLE_REASON);
            EXPECT_TRUE(server.records()[1].resume_handle_expired);
            continue;
        }
        ASSERT_TRUE(second.wait_frames(1));
        EXPECT_EQ(second.frames[0], (json{{"setupComplete", json::object()}}));
        EXPECT_EQ(server.records()[1].session, server.records()[0].session);
        if (test.first_close != 0) {
            ASSERT_TRUE(first.wait_closed());
            EXPECT_EQ(int(first.socket.closeCode()), test.first_close);
            EXPECT_EQ(first.socket.closeReason(), FakeLiveServer::KICKED_REASON);
            EXPECT_TRUE(server.records()[0].kicked);
            EXPECT_FALSE(second.closed);
        }
    }
}

// A stalled connection stays open but reads and answers nothing: pings get
// no pong, the client's writes back up; the client leaving still ends it.
TEST(FakeLiveServer, StalledConnectionAnswersNoPing)
{
    struct Case {
        const char* name;
        const char* script;
        bool stalls;
        std::size_t frames; // what came before the stall
        // Then the client writes more than the buffers hold, or leaves (once
        // its writes back up its FIN cannot get through either).
        bool fill_buffers;
        bool stall_all = false; // stalled by FakeLiveServer::stall_all() after setupComplete
    };
    const Case cases[] = {
        {"answering", R"({"steps":[]})", false, 1, false},
        {"stall step", R"({"steps":[{"stall":true}]})", true, 1, true},
        {"stall before the setup", R"({"stall_after_ms":0})", true, 0, false},
        {"stall_all()", R"({"steps":[]})", true, 1, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeLiveServer server(json{{"connections", {json::parse(test.script)}}});
        ASSERT_NE(server.listen(), 0);
        const bool setup_first = test.frames > 0;
        Client client(server, setup_first ? setup_message() : QByteArray());
        if (setup_first) {
            ASSERT_TRUE(client.wait_frames(1));
        }
        if (test.stall_all)
            server.stall_all();
        if (test.stalls) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !server.records().empty() && server.records()[0].stalled; }, 3000));
            if (!setup_first) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return client.socket.state() == QAbstractSocket::ConnectedState; }, 3000));
                client.socket.sendTextMessage(QString::fromUtf8(setup_message()));
            }
        }
        client.socket.ping("are you there");
        const bool answered = QTest::qWaitFor([&] { return client.pongs > 0; }, test.stalls ? 500 : 3000);
        EXPECT_EQ(answered, !test.stalls);
        EXPECT_EQ(client.frames.size(), test.frames);
        if (!test.stalls)
            continue;
        EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_FALSE(server.records()[0].closed);
        EXPECT_EQ(server.records()[0].messages, setup_first ? 1 : 0);
        if (test.fill_buffers) {
            // More than the kernel's buffers on both sides hold.
            const QByteArray block(64 * 1024, 'x');
            for (int i = 0; i < 160; ++i)
                client.socket.sendBinaryMessage(block);
            EXPECT_FALSE(QTest::qWaitFor([&] { return client.socket.bytesToWrite() == 0; }, 1000));
        } else {
            client.socket.abort();
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
        }
    }
}

// moment_of reads the signal time of a chunk's middle back, at any gain the
// application applies, clipped too, and astride the wrap of the period.
TEST(TimeCode, MomentOfAChunkAtManyGains)
{
    struct Case {
        double gain;
        double tolerance_s;
    };
    // Gain 20 clips the signal hard: folded harmonics cross the tone near
    // 4 kHz (12.33 s), the worst place.
    const Case gains[] = {{0.5, 0.005}, {1.0, 0.005}, {5.0, 0.005}, {20.0, 0.013}};
    const double moments[] = {0.5, 7.25, 12.33, 19.99, 0.01, 19.968};
    const double half = time_code::CHUNK_SAMPLES / 2.0 / time_code::SAMPLE_RATE;
    for (const Case& test : gains) {
        for (const double moment : moments) {
            SCOPED_TRACE(::testing::Message() << "gain " << test.gain << ", moment " << moment);
            const auto chunk = time_code::generate(
                moment - half, time_code::CHUNK_SAMPLES, time_code::SAMPLE_RATE, test.gain);
            const auto read = time_code::moment_of(chunk);
            ASSERT_TRUE(read.has_value());
            EXPECT_NEAR(std::remainder(*read - moment, time_code::PERIOD_S), 0.0, test.tolerance_s);
        }
    }

    // Half a chunk of signal still names the chunk's middle.
    auto half_silent = time_code::generate(5.0 - half, time_code::CHUNK_SAMPLES);
    std::fill(half_silent.begin(), half_silent.begin() + time_code::CHUNK_SAMPLES / 2, 0);
    EXPECT_NEAR(time_code::moment_of(half_silent).value_or(-1.0), 5.0, 0.005);

    // No signal: silence, a whisper of it, noise.
    EXPECT_FALSE(time_code::moment_of(std::vector<std::int16_t>(time_code::CHUNK_SAMPLES, 0)));
    EXPECT_FALSE(time_code::moment_of(
        time_code::generate(3.0, time_code::CHUNK_SAMPLES, time_code::SAMPLE_RATE, 0.001)));
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<std::int16_t> hiss(time_code::CHUNK_SAMPLES);
    for (auto& sample : hiss)
        sample = std::int16_t(std::clamp(noise(random), -32768.0, 32767.0));
    EXPECT_FALSE(time_code::moment_of(hiss));
}

// Moments are unwrapped onto one time line by arrival: live audio runs on
// across the period's wrap, and a replay of up to ~12 s old audio after a
// reconnection is read as old audio, not as the next period.
TEST(TimeCode, UnwrapsLiveAudioAndReplays)
{
    const double chunk_s = time_code::CHUNK_SAMPLES / double(time_code::SAMPLE_RATE);
    time_code::CoverageTracker tracker;
    // `count` chunks from signal time `from_s`, arriving in real time from `arrival_s`.
    const auto play = [&](double from_s, int count, double arrival_s) {
        for (int i = 0; i < count; ++i) {
            const double middle = from_s + (i + 0.5) * chunk_s;
            tracker.add_moment(std::fmod(middle, time_code::PERIOD_S), chunk_s, arrival_s + i * chunk_s);
        }
    };
    play(15.0, 200, 100.0); // live for 12.8 s, across the wrap at 20 s
    const double live_end = 15.0 + 200 * chunk_s;
    tracker.add_moment(std::nullopt, chunk_s, 112.8);
    // 2 s later: a replay from 10.24 s back, then on to the live edge.
    const double replay_from = live_end - 160 * chunk_s;
    play(replay_from, 200, 114.8);
    const auto report = tracker.report();
    EXPECT_NEAR(report.first_s, 15.0, 1e-6);
    EXPECT_NEAR(report.last_s, replay_from + 200 * chunk_s, 1e-6);
    EXPECT_TRUE(report.holes.empty());
    ASSERT_EQ(report.overlaps.size(), 1U);
    EXPECT_NEAR(report.overlaps[0].first, replay_from, 1e-6);
    EXPECT_NEAR(report.overlaps[0].second, live_end, 1e-6);
    EXPECT_NEAR(report.covered_s, report.last_s - 15.0, 1e-6);
    EXPECT_EQ(report.chunks, 400);
    EXPECT_EQ(report.chunks_without_signal, 1);
}

// The fake reads the signal out of every connection's audio: a gap between
// two connections is a hole, audio sent twice an overlap, a seamless switch
// neither.
TEST(FakeLiveServer, CoverageOfTheSignalOverTwoConnections)
{
    struct Case {
        const char* name;
        double second_from_s; // where the second connection's audio starts; the first's ends at 3.008
        double hole_s;
        double overlap_s;
    };
    const int chunks = 47;
    const double chunk_s = time_code::CHUNK_SAMPLES / double(time_code::SAMPLE_RATE);
    const double first_end = chunks * chunk_s;
    const Case cases[] = {
        {"300 ms gap", first_end + 0.3, 0.3, 0.0},
        {"1 s sent twice", first_end - 16 * chunk_s, 0.0, 16 * chunk_s},
        {"seamless", first_end, 0.0, 0.0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeLiveServer server;
        ASSERT_NE(server.listen(), 0);
        int sent = 0;
        for (const double from : {0.0, test.second_from_s}) {
            Client client(server);
            ASSERT_TRUE(client.wait_frames(1));
            for (int i = 0; i < chunks; ++i)
                client.send_audio(time_code::generate(from + i * chunk_s, time_code::CHUNK_SAMPLES));
            client.send_audio(std::vector<std::int16_t>(time_code::CHUNK_SAMPLES, 0));
            sent += chunks + 1;
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return server.records().back().audio_chunks == chunks + 1; }, 5000));
        }
        const auto coverage = server.coverage();
        EXPECT_EQ(coverage.chunks, 2 * chunks);
        EXPECT_EQ(coverage.chunks_without_signal, 2);
        EXPECT_NEAR(coverage.first_s, 0.0, 0.005);
        EXPECT_NEAR(coverage.last_s, test.second_from_s + first_end, 0.005);
        EXPECT_NEAR(coverage.hole_s, test.hole_s, 0.01);
        EXPECT_EQ(coverage.holes.size(), test.hole_s > 0 ? 1U : 0U);
        EXPECT_NEAR(coverage.overlap_s, test.overlap_s, 0.01);
        EXPECT_EQ(coverage.overlaps.size(), test.overlap_s > 0 ? 1U : 0U);
        EXPECT_NEAR(coverage.covered_s, coverage.last_s - coverage.first_s - coverage.hole_s, 1e-9);
        EXPECT_EQ(sent, 2 * (chunks + 1));
    }
}

// The translation runs behind the audio by the language's lag: a reply to
// speech, and what is owed after audioStreamEnd, come that much later.
TEST(FakeLiveServer, TranslationLagDelaysWhatAnswersTheAudio)
{
    for (const int lag_ms : {0, 400}) {
        FakeLiveServer server(json::parse(QStringLiteral(R"({"translation_lag_ms":{"de":%1},"connections":[
            {"mode":"respond_to_speech","silence_ms":128,"fragment_gap_ms":0,
             "sentences":[{"fragments":[" Hello."]}],
             "after_stream_end":[{"transcript":" owed"}]}]})")
                                              .arg(lag_ms)
                                              .toStdString()));
        ASSERT_NE(server.listen(), 0);
        Client client(server);
        ASSERT_TRUE(client.wait_frames(1)); // setupComplete
        client.send_audio(time_code::generate(0.0, 1024));
        client.send_audio(std::vector<std::int16_t>(1024, 0));
        client.send_audio(std::vector<std::int16_t>(1024, 0));
        const qint64 spoken = client.clock.elapsed();
        ASSERT_TRUE(client.wait_frames(2, 3000)) << lag_ms;
        const qint64 replied = client.frame_at[1] - spoken;
        EXPECT_EQ(client.frames[1]["serverContent"]["outputTranscription"]["text"], " Hello.");
        EXPECT_GE(replied, lag_ms) << lag_ms;
        EXPECT_LT(replied, lag_ms + 300) << lag_ms;
        const std::size_t before = client.frames.size();
        client.socket.sendTextMessage(QStringLiteral(R"({"realtimeInput":{"audioStreamEnd":true}})"));
        const qint64 ended = client.clock.elapsed();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(client.frames.begin() + qsizetype(before), client.frames.end(),
                    [](const json& f) { return f.dump().find(" owed") != std::string::npos; });
            },
            3000))
            << lag_ms;
        EXPECT_GE(client.frame_at.back() - ended, lag_ms) << lag_ms;
    }
}

// The translated coverage counts the signal a connection took only once a
// reply that answers for it went out: the reply to an utterance, a turn of a
// model translating as it goes (older than the lag), what comes after
// audioStreamEnd. What a connection took and never answered for before it
// ended is reported untranslated.
TEST(FakeLiveServer, TranslatedCoverageCountsRepliesThatWentOut)
{
    struct Case {
        const char* name;
        const char* script;
        int wait_ms; // between the two utterances
        bool close_at_end; // the service ends the connection once it has the second; else audioStreamEnd
        double translated_s;
        double untranslated_s;
    };
    const Case cases[] = {
        {"a reply to each utterance", R"({"mode":"respond_to_speech","silence_ms":128,"fragment_gap_ms":0,
            "sentences":[{"fragments":[" Hello."]}]})",
            300, false, 2.048, 0.0},
        {"the second reply still owed at the close", R"({"mode":"respond_to_speech","silence_ms":128,
            "fragment_gap_ms":0,"translation_lag_ms":800,"sentences":[{"fragments":[" Hello."]}]})",
            1300, true, 1.024, 1.024},
        {"translating as it goes, the rest after the stream end",
            R"({"answer_every_ms":100,"translation_lag_ms":500})", 0, false, 2.048, 0.0},
        {"closed within the lag", R"({"answer_every_ms":100,"translation_lag_ms":500})", 900, true, 1.024,
            1.024},
    };
    const int chunks = 16;
    const double chunk_s = time_code::CHUNK_SAMPLES / double(time_code::SAMPLE_RATE);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeLiveServer server(json{{"connections", {json::parse(test.script)}}});
        ASSERT_NE(server.listen(), 0);
        Client client(server);
        ASSERT_TRUE(client.wait_frames(1)); // setupComplete
        int sent = 0;
        for (int utterance = 0; utterance < 2; ++utterance) {
            if (utterance == 1)
                QTest::qWait(test.wait_ms);
            for (int i = 0; i < chunks; ++i)
                client.send_audio(
                    time_code::generate((utterance * chunks + i) * chunk_s, time_code::CHUNK_SAMPLES));
            for (int i = 0; i < 3; ++i)
                client.send_audio(std::vector<std::int16_t>(time_code::CHUNK_SAMPLES, 0));
            sent += chunks + 3;
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].audio_chunks == sent; }, 3000));
        }
        if (test.close_at_end) {
            server.close_all(1011, QStringLiteral("Internal error encountered."));
            ASSERT_TRUE(client.wait_closed());
            QTest::qWait(1000); // a reply still on its way would come by now
        } else {
            client.socket.sendTextMessage(QStringLiteral(R"({"realtimeInput":{"audioStreamEnd":true}})"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return server.translated_coverage().covered_s >= test.translated_s - 0.03; }, 3000));
        }
        const auto received = server.coverage();
        const auto translated = server.translated_coverage();
        const auto untranslated = server.untranslated();
        EXPECT_NEAR(received.covered_s, 2 * chunks * chunk_s, 0.03);
        EXPECT_NEAR(translated.covered_s, test.translated_s, 0.03);
        EXPECT_NEAR(untranslated.total_s, test.untranslated_s, 0.03);
        if (test.untranslated_s > 0) {
            ASSERT_EQ(untranslated.spans.size(), 1U);
            EXPECT_NEAR(untranslated.spans[0].first, chunks * chunk_s, 0.03); // the second utterance
        }
        const auto by_language = server.language_untranslated();
        ASSERT_EQ(by_language.count("de"), 1U);
        EXPECT_NEAR(by_language.at("de").total_s, test.untranslated_s, 0.03);
        EXPECT_NEAR(server.language_translated_coverage().at("de").covered_s, test.translated_s, 0.03);
        server.clear_coverage();
        EXPECT_EQ(server.untranslated().total_s, 0.0);
        EXPECT_EQ(server.translated_coverage().chunks, 0);
    }
}

// uncovered() is what one report covers that the other does not.
TEST(TimeCode, UncoveredIsTheDifferenceOfTwoReports)
{
    time_code::CoverageTracker heard;
    time_code::CoverageTracker answered;
    for (const auto& span : {std::pair{0.0, 2.0}, {3.0, 5.0}})
        heard.add_span(span);
    for (const auto& span : {std::pair{0.0, 0.5}, {1.0, 3.5}, {4.99, 6.0}})
        answered.add_span(span);
    const time_code::Gaps gaps = time_code::uncovered(heard.report(), answered.report());
    ASSERT_EQ(gaps.spans.size(), 2U); // 4.99..5.0 is under the tolerance
    EXPECT_DOUBLE_EQ(gaps.spans[0].first, 0.5);
    EXPECT_DOUBLE_EQ(gaps.spans[0].second, 1.0);
    EXPECT_DOUBLE_EQ(gaps.spans[1].first, 3.5);
    EXPECT_DOUBLE_EQ(gaps.spans[1].second, 4.99);
    EXPECT_NEAR(gaps.total_s, 1.99, 1e-9);
    EXPECT_EQ(time_code::uncovered(answered.report(), answered.report()).spans.size(), 0U);
    EXPECT_NEAR(time_code::uncovered(heard.report(), time_code::Coverage{}).total_s, 4.0, 1e-9);
}

// pong_delay_ms: each ping is answered that much later, as the real service
// does, while every other frame goes out as before; the pongs of pings sent
// one after another are not queued behind each other.
// Over wss:// as over ws://: the pongs are held back under the encryption.
TEST(FakeLiveServer, PongsComeLateAndOtherFramesDoNot)
{
    QTemporaryDir dir;
    QString error;
    const auto identity = FakeLiveServer::make_tls_identity(dir.path(), &error);
    ASSERT_TRUE(identity) << error.toStdString();
    for (const auto& [tls, delay_ms] : {std::pair{false, 0}, {false, 700}, {true, 0}, {true, 700}}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        SCOPED_TRACE(delay_ms);
        json scenario = json::parse(
            R"({"connections":[{"steps":[{"after_ms":300,"transcript":" while a pong waits"}]}]})");
        scenario["pong_delay_ms"] = delay_ms;
        FakeLiveServer server(scenario);
        if (tls)
            server.use_tls(*identity);
        ASSERT_NE(server.listen(), 0);
        EXPECT_TRUE(server.url().startsWith(tls ? QStringLiteral("wss://") : QStringLiteral("ws://")));
        Client client(server, setup_message(),
            tls ? std::optional<QSslCertificate>(identity->certificate) : std::nullopt);
        ASSERT_TRUE(client.wait_frames(1)); // setupComplete
        const qint64 first_ping = client.clock.elapsed();
        client.socket.ping("one");
        QTest::qWait(200);
        const qint64 second_ping = client.clock.elapsed();
        client.socket.ping("two");
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.pongs == 2; }, 3000));
        ASSERT_TRUE(client.wait_frames(2));
        EXPECT_EQ(client.frames[1]["serverContent"]["outputTranscription"]["text"], " while a pong waits");
        for (const auto& [sent, answered] :
            {std::pair{first_ping, client.pong_at[0]}, {second_ping, client.pong_at[1]}}) {
            EXPECT_GE(answered - sent, delay_ms);
            EXPECT_LT(answered - sent, delay_ms + 150);
        }
        if (delay_ms > 0) {
            EXPECT_LT(client.frame_at[1], client.pong_at[0]); // not held up by the pong
        }
        // The connection works on after its late pongs: audio in, close handshake.
        client.send_audio(time_code::generate(0.0, time_code::CHUNK_SAMPLES));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].audio_chunks == 1; }, 3000));
        client.socket.close();
        ASSERT_TRUE(client.wait_closed());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.records()[0].closed; }, 3000));
        EXPECT_EQ(server.records()[0].client_close_code, 1000);
    }
}
