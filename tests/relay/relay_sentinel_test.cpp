#include "outputs/relay_publish_log.h"
#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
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

std::vector<std::uint64_t> seqs_until(
    SseReader& viewer, std::uint64_t last, std::chrono::milliseconds timeout)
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

// How the primary goes: `before` after seqs 1 to 10 are published,
// `after` once 11 to 13 are. The lowest `last` the relay reports after it,
// as the publisher goes on with 14 to 30: below 14, the new primary lacked
// what was acknowledged and the publisher sent it again.
struct Failover {
    const char* name;
    void (*before)(SentinelRig&);
    void (*after)(SentinelRig&);
    std::uint64_t lowest_last;
};

void PrintTo(const Failover& f, std::ostream* os)
{
    *os << f.name;
}

const Failover FAILOVERS[] = {
    // Replication is asynchronous: with the replica's link cut (and the
    // replica stopped, so that it cannot come back for them), what the
    // primary acknowledges next is on it alone and dies with it (SIGKILL).
    {"PrimaryKilled",
        [](SentinelRig& rig) {
            rig.replica().pause();
            ASSERT_TRUE(redis_query(rig.primary().port(), {"CLIENT", "KILL", "TYPE", "replica"}));
        },
        [](SentinelRig& rig) {
            rig.primary().kill();
            rig.replica().resume();
        },
        10},
    // An operator's failover: the old primary lives on, made a replica of
    // the new one (at once here; Sentinel does it within seconds), which the
    // relay must not write to: it answers READONLY, and a Sentinel not yet
    // told may still name it.
    {"PrimaryDemoted", [](SentinelRig&) {},
        [](SentinelRig& rig) {
            ASSERT_TRUE(redis_query(rig.primary().port(), {"WAIT", "1", "5000"}));
            ASSERT_TRUE(redis_query(rig.sentinel_port(0), {"SENTINEL", "FAILOVER", "devidaz"}));
            ASSERT_TRUE(rig.primary_is(rig.replica().port(), 20s));
            ASSERT_TRUE(redis_query(
                rig.primary().port(), {"REPLICAOF", "127.0.0.1", std::to_string(rig.replica().port())}));
        },
        30},
};

class RelaySentinel : public ::testing::TestWithParam<Failover> { };

TEST_P(RelaySentinel, ViewersSeeEverySeqOnceAcrossAFailover)
{
    const Failover& failover = GetParam();
    SentinelRig rig;
    const auto unsettled = rig.settle(20s);
    ASSERT_FALSE(unsettled) << *unsettled;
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

    failover.before(rig);
    ASSERT_TRUE(publisher.publish_through(13, 5s));
    const std::size_t answers_before = publisher.lasts.size();
    failover.after(rig);

    // Through the failover the relay answers 503, then takes publishes on
    // the new primary and reports what that one holds; the publisher
    // resends from there.
    ASSERT_TRUE(publisher.publish_through(30, 30s));
    EXPECT_TRUE(rig.primary_is(rig.replica().port(), 5s));
    ASSERT_GT(publisher.lasts.size(), answers_before);
    EXPECT_EQ(*std::min_element(publisher.lasts.begin() + static_cast<std::ptrdiff_t>(answers_before),
                  publisher.lasts.end()),
        failover.lowest_last);

    // The viewer that stayed goes on with no gap and nothing twice.
    EXPECT_EQ(seqs_until(viewer, 30, 10s), range(11, 30));
    EXPECT_FALSE(viewer.next(300ms));

    // A relay started after the failover reads the new primary: it holds
    // every seq, and a viewer resumes there from its last id.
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

INSTANTIATE_TEST_SUITE_P(Failovers, RelaySentinel, ::testing::ValuesIn(FAILOVERS),
    [](const ::testing::TestParamInfo<Failover>& info) { return std::string(info.param.name); });

} // namespace
