#include "outputs/self_hosted_relay.h"

#include "base/threads/let_go_threads.h"
#include "base/ui_message.h"
#include "recording_http_server.h"
#include "relay/relay_server.h"
#include "relay_rig.h"
#include "secrets/keychain_thread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

// The application's publisher against a real devidaz-relay and Redis over
// loopback.
namespace {

const QString TOKEN = QStringLiteral("self-hosted-relay-test-token");

relay::RelayConfig relay_config(unsigned short redis_port, unsigned short port)
{
    relay::RelayConfig c;
    c.listen_address = "127.0.0.1";
    c.port = port;
    c.redis_port = redis_port;
    c.events["show"] = TOKEN.toStdString();
    return c;
}

// Waits (up to 10 s) for `done`, looking every few milliseconds.
template <class F> bool eventually(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The texts of the self-hosted relay's notes posted so far, oldest first.
std::vector<QString> notes_of(UiQueue& queue)
{
    std::vector<QString> out;
    while (auto message = queue.try_pop())
        if (const auto* note = std::get_if<ui_message::Note>(&*message);
            note && note->key == ui_message::NOTE_SELF_RELAY)
            out.push_back(note->text);
    return out;
}

std::vector<std::string> texts(const std::vector<SseReader::Event>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(nlohmann::json::parse(e.data)["text"].get<std::string>());
    return out;
}

TEST(SelfHostedRelay, PublishesEveryLanguageAndCatchesUpAfterTheRelayIsBack)
{
    RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    const unsigned short port = free_port();
    auto server = std::make_unique<relay::RelayServer>(relay_config(redis.port(), port));
    ASSERT_FALSE(server->start());

    SelfHostedRelay publisher(SelfHostedRelay::Timings{
        .failure_pause = std::chrono::milliseconds(50), .request_timeout = std::chrono::seconds(2)});
    publisher.start(
        {QStringLiteral("http://127.0.0.1:") + QString::number(port), QStringLiteral("show"), TOKEN},
        {QStringLiteral("en"), QStringLiteral("es")});
    publisher.lane_sink(0).caption_changed(QStringLiteral("hello"));
    publisher.lane_sink(1).caption_changed(QStringLiteral("hola"));
    ASSERT_TRUE(eventually([&] {
        const auto r = http_request(port, "GET", "/e/show/languages");
        return r.status == 200 && r.body.find("\"es\"") != std::string::npos
            && r.body.find("\"en\"") != std::string::npos;
    }));
    SseReader spanish(port, "/e/show/events?lang=es");
    publisher.lane_sink(1).caption_changed(QStringLiteral("hola mundo"));
    const auto first = spanish.take(2);
    EXPECT_EQ(texts(first), (std::vector<std::string>{"hola", "hola mundo"}));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(publisher.failing());

    // The relay goes; captions go on meanwhile and the publisher says so.
    server.reset();
    publisher.lane_sink(1).caption_changed(QStringLiteral("uno"));
    publisher.lane_sink(1).caption_cleared();
    publisher.lane_sink(1).caption_changed(QStringLiteral("dos"));
    EXPECT_TRUE(eventually([&] { return publisher.failing(); }));

    // Back on the same port: what it missed arrives, and a viewer resuming
    // from its last seq sees every line once.
    server = std::make_unique<relay::RelayServer>(relay_config(redis.port(), port));
    ASSERT_FALSE(server->start());
    EXPECT_TRUE(eventually([&] { return !publisher.failing(); }));
    SseReader resumed(port, "/e/show/events?lang=es", first.back().id);
    EXPECT_EQ(texts(resumed.take(3)), (std::vector<std::string>{"uno", "", "dos"}));
    EXPECT_FALSE(resumed.next(std::chrono::milliseconds(300)));
    publisher.stop();
}

// The token is read on the keychain's thread; a read stuck there (a hung
// Secret Service) must hold up neither the publisher nor stop() on the UI
// thread, and its late answer must go nowhere.
TEST(SelfHostedRelay, StopsAtOnceWhileTheKeychainHangsAndReadsTheTokenAgainNextTime)
{
    RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    const unsigned short port = free_port();
    relay::RelayServer server(relay_config(redis.port(), port));
    ASSERT_FALSE(server.start());

    KeychainThread keychain;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    std::atomic<bool> hang{true};
    UiQueue notes;
    SelfHostedRelay publisher(notes, [&](QObject* context, SelfHostedRelay::TokenAnswer done) {
        ++reads;
        keychain.run<std::optional<QString>>(
            context,
            [&hang, released] {
                if (hang.load())
                    released.wait();
                return std::optional<QString>(TOKEN);
            },
            std::move(done));
    });
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(port);
    publisher.start({address, QStringLiteral("show"), {}}, {QStringLiteral("es")});
    publisher.lane_sink(0).caption_changed(QStringLiteral("no llega"));
    ASSERT_TRUE(eventually([&] { return reads.load() == 1; }));

    const int let_go_before = LetGoThreads::running();
    const auto stop_began = std::chrono::steady_clock::now();
    publisher.stop();
    const auto stop_ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_began);
    std::printf("stop() while the keychain hangs: %.1f ms\n", stop_ms.count());
    // Its thread ended by itself: it was not left behind, still running.
    EXPECT_EQ(LetGoThreads::running(), let_go_before);
    EXPECT_EQ(publisher.answered(), 0);

    // The keychain answers late, to a publisher that is gone; the next run
    // reads the token again and publishes.
    hang = false;
    release.set_value();
    publisher.start({address, QStringLiteral("show"), {}}, {QStringLiteral("es")});
    publisher.lane_sink(0).caption_changed(QStringLiteral("sí llega"));
    ASSERT_TRUE(eventually([&] { return publisher.answered() > 1; }));
    SseReader spanish(port, "/e/show/events?lang=es", "0");
    EXPECT_EQ(texts(spanish.take(1)), (std::vector<std::string>{"sí llega"}));
    EXPECT_EQ(reads.load(), 2);
    publisher.stop();
    EXPECT_TRUE(notes_of(notes).empty());
}

// A relay that refuses the token says so in its own words, and is asked
// again only after the longer pause, with the token read afresh (it may have
// been corrected); once taken, the note goes.
TEST(SelfHostedRelay, ARefusedTokenHasItsOwnNoteAndIsAskedAgainOnlyAfterAPause)
{
    RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    const unsigned short port = free_port();
    relay::RelayServer server(relay_config(redis.port(), port));
    ASSERT_FALSE(server.start());
    const auto refused_pause = std::chrono::milliseconds(300);

    struct Case {
        const char* name;
        QString first_token; // refused: none (401), a wrong one (403)
    };
    for (const Case& c :
        {Case{"no token", QString()}, Case{"wrong token", QStringLiteral("not-the-token-of-show")}}) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> reads;
        UiQueue notes;
        SelfHostedRelay publisher(
            notes,
            [&](QObject*, const SelfHostedRelay::TokenAnswer& done) {
                std::size_t n;
                {
                    std::lock_guard lock(mutex);
                    reads.push_back(std::chrono::steady_clock::now());
                    n = reads.size();
                }
                // Refused twice, then corrected.
                done(n <= 2 ? std::optional<QString>(c.first_token) : std::optional<QString>(TOKEN));
            },
            SelfHostedRelay::Timings{.failure_pause = std::chrono::milliseconds(20),
                .refused_pause = refused_pause,
                .request_timeout = std::chrono::seconds(2)});
        publisher.start(
            {QStringLiteral("http://127.0.0.1:") + QString::number(port), QStringLiteral("show"), {}},
            {QStringLiteral("en")});
        publisher.lane_sink(0).caption_changed(QStringLiteral("once refused"));
        ASSERT_TRUE(eventually([&] { return publisher.answered() > 0; }));
        EXPECT_FALSE(publisher.failing());
        EXPECT_FALSE(publisher.refused());
        std::lock_guard lock(mutex);
        ASSERT_EQ(reads.size(), 3u);
        for (std::size_t i = 1; i < reads.size(); ++i)
            EXPECT_GE(reads[i] - reads[i - 1], refused_pause) << "asked again too soon after a refusal";
        // One note for the two refusals, then its end.
        EXPECT_EQ(notes_of(notes),
            (std::vector<QString>{self_relay_notes::refused(QStringLiteral("127.0.0.1")), QString()}));
        publisher.stop();
    }
}

// Whatever the event name holds, it is one path segment of the publish
// address, as sent on the wire.
TEST(SelfHostedRelay, TheEventNameIsPercentEncodedInThePublishAddress)
{
    RecordingHttpServer relay;
    relay.set_default_reply({401, R"({"error":"publish token required"})"});
    const struct {
        QString event;
        std::string target;
    } cases[] = {
        {QStringLiteral("sunday-10_am"), "/e/sunday-10_am/publish"},
        {QStringLiteral("my show"), "/e/my%20show/publish"},
        {QStringLiteral("a/../b?x=1#y"), "/e/a%2F..%2Fb%3Fx%3D1%23y/publish"},
        {QStringLiteral("misa año"), "/e/misa%20a%C3%B1o/publish"},
        {QStringLiteral("%41"), "/e/%2541/publish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        relay.clear();
        SelfHostedRelay publisher(SelfHostedRelay::Timings{.request_timeout = std::chrono::seconds(2)});
        publisher.start({QString::fromStdString(relay.base_url()), c.event, TOKEN}, {QStringLiteral("en")});
        ASSERT_TRUE(relay.wait_for(1, std::chrono::seconds(10)));
        publisher.stop();
        EXPECT_EQ(relay.requests().front().target, c.target);
    }
}

} // namespace
