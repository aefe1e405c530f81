#include "outputs/relay_publish_log.h"

#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using Clock = RelayPublishLog::Clock;
const Clock::time_point T0{};

std::vector<std::pair<std::string, std::uint64_t>> lines_of(const std::string& body)
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto nl = body.find('\n', pos);
        const auto j = nlohmann::json::parse(body.substr(pos, nl - pos));
        out.emplace_back(j["lang"].get<std::string>(), j["seq"].get<std::uint64_t>());
        pos = nl + 1;
    }
    return out;
}

using Lines = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(RelayPublishLog, SeqRisesPerLanguageAndWhatTheRelayLacksIsSentAgain)
{
    RelayPublishLog log;
    log.add("es", "uno", 1, T0);
    log.add("de", "eins", 1, T0 + std::chrono::seconds(1));
    log.add("es", "dos", 2, T0 + std::chrono::seconds(2));
    EXPECT_EQ(lines_of(log.pending_body(65536)), (Lines{{"es", 1}, {"de", 1}, {"es", 2}}));
    log.acked({{"es", 2}, {"de", 1}});
    EXPECT_EQ(log.pending_body(65536), "");
    // A failover lost Spanish 2: it goes again; what was kept is still held.
    log.acked({{"es", 1}, {"de", 1}});
    EXPECT_EQ(lines_of(log.pending_body(65536)), (Lines{{"es", 2}}));
    EXPECT_EQ(log.held(), 3u);
    // A relay whose Redis was replaced by an empty one names no language.
    log.acked({});
    EXPECT_EQ(lines_of(log.pending_body(65536)), (Lines{{"es", 1}, {"de", 1}, {"es", 2}}));
    log.acked({{"es", 1}, {"de", 1}});
    // A cut body still carries at least one event, oldest first.
    log.add("es", std::string(500, 'x'), 3, T0 + std::chrono::seconds(3));
    EXPECT_EQ(lines_of(log.pending_body(10)), (Lines{{"es", 2}}));
}

TEST(RelayPublishLog, KeepsTwoMinutesAndANewRunContinuesAfterTheRelay)
{
    RelayPublishLog log(RelayPublishLog::Limits{.keep = std::chrono::seconds(120), .max_per_language = 3});
    log.acked({{"es", 40}});
    EXPECT_EQ(log.next_seq("es"), 41u);
    EXPECT_EQ(log.next_seq("fr"), 1u);
    log.add("es", "a", 0, T0);
    log.add("es", "b", 0, T0 + std::chrono::seconds(100));
    log.add("es", "c", 0, T0 + std::chrono::seconds(130)); // "a" is now over two minutes old
    EXPECT_EQ(lines_of(log.pending_body(65536)), (Lines{{"es", 42}, {"es", 43}}));
    for (int i = 0; i < 3; ++i)
        log.add("es", "d", 0, T0 + std::chrono::seconds(131));
    EXPECT_EQ(log.held(), 3u);
}

TEST(RelayPublishLog, Acks)
{
    EXPECT_EQ(RelayPublishLog::parse_ack(R"({"stored":1,"skipped":0,"last":{"es":4,"de":0}})"),
        (std::map<std::string, std::uint64_t>{{"es", 4}, {"de", 0}}));
    for (const char* bad :
        {"", "{}", "[]", R"({"last":[]})", R"({"last":{"es":-1}})", R"({"last":{"es":"4"}})"})
        EXPECT_FALSE(RelayPublishLog::parse_ack(bad)) << bad;
}

// Against a real relay and Redis: Redis is lost (restarted empty) mid-run;
// the publisher resends all it keeps from the relay's ack, and a viewer that
// stayed on sees every seq once.
TEST(RelayPublishLog, ResendsToARealRelayAfterRedisIsLost)
{
    RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    const std::string token = "publish-log-test-token-0123";
    relay::RelayConfig config;
    config.listen_address = "127.0.0.1";
    config.port = 0;
    config.redis_port = redis.port();
    config.events["run"] = token;
    relay::RelayServer server(config);
    ASSERT_FALSE(server.start());

    RelayPublishLog log;
    const auto publish = [&] {
        const auto r = http_request(server.port(), "POST", "/e/run/publish", log.pending_body(60000), token);
        if (r.status != 200)
            return false;
        const auto last = RelayPublishLog::parse_ack(r.body);
        EXPECT_TRUE(last);
        log.acked(*last);
        return true;
    };
    for (int i = 1; i <= 3; ++i)
        log.add("es", "line " + std::to_string(i), i, T0 + std::chrono::seconds(i));
    ASSERT_TRUE(publish());
    SseReader viewer(server.port(), "/e/run/events?lang=es");
    std::vector<std::string> seen;
    for (const auto& e : viewer.take(3))
        seen.push_back(e.id);

    const unsigned short port = redis.port();
    redis.kill();
    log.add("es", "line 4", 4, T0 + std::chrono::seconds(4));
    EXPECT_FALSE(publish());
    RedisProcess back(port);
    ASSERT_TRUE(back.ready());
    const auto ack = http_request(server.port(), "GET", "/e/run/publish", "", token);
    ASSERT_EQ(ack.status, 200);
    log.acked(*RelayPublishLog::parse_ack(ack.body));
    EXPECT_EQ(lines_of(log.pending_body(60000)).size(), 4u) << "all it keeps, from the relay's empty ack";
    ASSERT_TRUE(publish());
    log.add("es", "line 5", 5, T0 + std::chrono::seconds(5));
    ASSERT_TRUE(publish());
    for (const auto& e : viewer.take(2))
        seen.push_back(e.id);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_FALSE(viewer.next(std::chrono::milliseconds(300)));
}

} // namespace
