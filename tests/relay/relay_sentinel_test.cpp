#include "outputs/relay_publish_log.h"
#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>

#include <thread>

// The relay against a Redis primary, its replica and three Sentinels of
// its own on loopback: the primary dies and the relay follows the
// failover with nothing lost for viewers.
namespace {

const std::string TOKEN = "test-publish-token-0123456789";
using namespace std::chrono_literals;

// The application's publish log against a relay, as its publisher thread
// uses it: post what the relay does not confirm, learn its `last` from
// every answer, try again while it answers 503.
struct Publisher {
    unsigned short port;
    RelayPublishLog log;
    std::vector<std::uint64_t> lasts; // the relay's Spanish `last`, answer by answer

    // Adds Spanish lines up to `seq` and posts until the relay holds them
    // all, or `timeout` passes.
    bool publish_through(std::uint64_t seq, std::chrono::milliseconds timeout)
    {
        const auto now = RelayPublishLog::Clock::now();
        while (log.next_seq("es") <= seq) {
            const auto n = log.next_seq("es");
            log.add("es", "línea " + std::to_string(n), static_cast<double>(n), now);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::string body = log.pending_body(65536);
            if (body.empty())
                return true;
            const auto r = http_request(port, "POST", "/e/demo/publish", body, TOKEN);
            if (r.status == 200) {
                const auto last = RelayPublishLog::parse_ack(r.body);
                if (!last)
                    return false;
                log.acked(*last);
                lasts.push_back(last->contains("es") ? last->at("es") : 0);
                continue;
            }
            if (r.status != 503 || std::chrono::steady_clock::now() > deadline)
                return false;
            // The relay is between primaries: ask again shortly, up to the deadline.
            std::this_thread::sleep_for(20ms);
        }
    }
};

std::vector<std::uint64_t> seqs_until(SseReader& viewer, std::uint64_t last, std::chrono::milliseconds timeout)
{
    std::vector<std::uint64_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.empty() || out.back() < last) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        const auto e = viewer.next(left);
        if (!e)
            break;
        out.push_back(std::stoull(e->id));
    }
    return out;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> out;
    for (auto s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

TEST(RelaySentinel, ViewersSeeEverySeqOnceAcrossAPrimaryFailover)
{
    SentinelRig rig;
    const auto unsettled = rig.settle(20s);
    ASSERT_FALSE(unsettled) << *unsettled;
    const unsigned short old_primary = rig.primary().port();
    // The program itself, finding the primary through the Sentinels by its
    // flags alone (no redis line).
    const unsigned short port = free_port();
    RelayProcess relay(DZ_RELAY_BINARY, port, 0, "demo", TOKEN,
        {"--sentinels", rig.sentinel_list(), "--sentinel-master", "devidaz"});
    ASSERT_TRUE(relay.ready());

    Publisher publisher{port, {}, {}};
    ASSERT_TRUE(publisher.publish_through(10, 10s));
    SseReader viewer(port, "/e/demo/events?lang=es");
    ASSERT_EQ(seqs_until(viewer, 10, 5s), range(1, 10));

    // Replication is asynchronous: with the replica's link cut (and the
    // replica stopped, so that it cannot come back for them), what the
    // primary acknowledges next is on the primary alone and dies with it.
    rig.replica().pause();
    ASSERT_TRUE(redis_query(old_primary, {"CLIENT", "KILL", "TYPE", "replica"}));
    ASSERT_TRUE(publisher.publish_through(13, 5s));
    const std::size_t answers_before = publisher.lasts.size();
    rig.primary().kill();
    rig.replica().resume();

    // Through the failover the relay answers 503, then takes publishes on
    // the new primary and reports what that one holds; the publisher
    // resends from there.
    ASSERT_TRUE(publisher.publish_through(30, 30s));
    EXPECT_EQ(rig.agreed_primary(5s), rig.replica().port());
    ASSERT_GT(publisher.lasts.size(), answers_before);
    EXPECT_EQ(publisher.lasts[answers_before], 10u) << "the new primary's last: 11 to 13 died with the old one";

    // The viewer that stayed goes on with no gap and nothing twice.
    EXPECT_EQ(seqs_until(viewer, 30, 10s), range(11, 30));
    EXPECT_FALSE(viewer.next(300ms));

    // A relay started after the failover reads the new primary: it holds
    // every seq again, and a viewer resumes there from its last id.
    relay::RelayConfig c;
    c.listen_address = "127.0.0.1";
    c.port = 0;
    c.sentinels = relay::parse_host_list(rig.sentinel_list(), 26379).value();
    c.sentinels.insert(c.sentinels.begin(), {"127.0.0.1", 1}); // none there: the next one is asked
    c.events["demo"] = TOKEN;
    relay::RelayServer other(c);
    ASSERT_FALSE(other.start());
    SseReader resumed(other.port(), "/e/demo/events?lang=es", "5");
    EXPECT_EQ(seqs_until(resumed, 30, 10s), range(6, 30));
    ASSERT_TRUE(publisher.publish_through(31, 5s));
    EXPECT_EQ(seqs_until(viewer, 31, 5s), range(31, 31));
    EXPECT_EQ(seqs_until(resumed, 31, 5s), range(31, 31));
    EXPECT_EQ(relay.stop(), 0);
}

} // namespace
