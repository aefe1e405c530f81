#include "outputs/self_hosted_relay.h"

#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

} // namespace
