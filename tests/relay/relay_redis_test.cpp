/*
 * Checks a relay from the outside: events are posted over HTTP, read back as server-sent event
 * streams, and compared by id, order and acknowledged counts. The fixture gives each test a fresh
 * Redis and one relay on it, and some tests start further relays on the same Redis to show that
 * stream state lives there and not in a relay. Seqs carry the expectations: a viewer's event id is
 * the published seq as text, and the publisher's ack tells how many lines were stored or skipped
 * and where each language's stream ends. Waits are bounded, so "nothing more arrives" means
 * silence for 300 ms.
 */
#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

// The relay against a real redis-server of its own, over loopback.
namespace {

// One case in BadRequestsGetClearAnswers spells out this value with a different last digit. Change
// the two together, so that it remains a wrong token of the right length.
const std::string TOKEN = "test-publish-token-0123456789";

// Port 0 lets the system pick a free port, so several relays can run side by side in one test;
// callers must ask port() after start() to learn it.
relay::RelayConfig config_for(unsigned short redis_port, std::size_t per_address = 64)
{
    relay::RelayConfig c;
    c.per_address = per_address;
    c.listen_address = "127.0.0.1";
    c.port = 0;
    c.redis_port = redis_port;
    c.events["demo"] = TOKEN;
    return c;
}

// Builds a publish body with one JSON object per line, each ended by a newline, so bodies for
// different languages can be joined with +. For example, events({3}) + events({1}, "de") is a
// two-line body with Spanish seq 3 and German seq 1.
std::string events(std::initializer_list<int> seqs, const std::string& lang = "es")
{
    std::string body;
    for (const int s : seqs)
        body += nlohmann::json{{"seq", s}, {"lang", lang}, {"text", lang + " line " + std::to_string(s)},
                    {"t", s}}
                    .dump()
            + "\n";
    return body;
}

// Keeps the order of arrival and any duplicates, so comparing the result with a list of ids checks
// gaps, order and repeats at once.
std::vector<std::string> ids(const std::vector<SseReader::Event>& got)
{
    std::vector<std::string> out;
    for (const auto& e : got)
        out.push_back(e.id);
    return out;
}

class RelayRedis : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may use relay without
    // checking it.
    void SetUp() override
    {
        ASSERT_TRUE(redis.ready()) << "redis-server did not start";
        relay = start_relay();
        ASSERT_TRUE(relay);
    }

    // start() gives back something that tests true when it fails, hence the null return on that
    // branch. Callers must assert the pointer before use.
    std::unique_ptr<relay::RelayServer> start_relay(std::size_t per_address = 64)
    {
        auto r = std::make_unique<relay::RelayServer>(config_for(redis.port(), per_address));
        if (r->start())
            return nullptr;
        return r;
    }

    // Posts through the fixture's relay unless another one is given. Only for publishes that
    // should succeed: any status but 200 fails the test, though it goes on. A body that is not
    // JSON yields a discarded value instead of a parse exception.
    nlohmann::json publish(const std::string& body, relay::RelayServer* via = nullptr)
    {
        const auto r
            = http_request((via ? via : relay.get())->port(), "POST", "/e/demo/publish", body, TOKEN);
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false);
    }

    // Declared before relay on purpose: members are destroyed in reverse order, so the relay shuts
    // down while its Redis is still running.
    RedisProcess redis;
    std::unique_ptr<relay::RelayServer> relay;
};

TEST_F(RelayRedis, ViewerGetsPublishedEventsInOrder)
{
    // Seqs 1 and 2 go in before the viewer connects and 3 after, so the viewer's three events
    // cover both what was already held and what arrives live.
    const auto ack = publish(events({1, 2}));
    EXPECT_EQ(ack["last"]["es"], 2);
    SseReader viewer(relay->port(), "/e/demo/events?lang=es");
    EXPECT_EQ(viewer.status(), "HTTP/1.1 200 OK");
    publish(events({3}) + events({1}, "de"));
    const auto got = viewer.take(3);
    EXPECT_EQ(ids(got), (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(got.size(), 3u);
    const auto j = nlohmann::json::parse(got[2].data);
    EXPECT_EQ(j["text"], "es line 3");
    EXPECT_EQ(j["lang"], "es");
    // The German stream is another stream: nothing of it here.
    EXPECT_FALSE(viewer.next(std::chrono::milliseconds(300)));

    const auto caption = http_request(relay->port(), "GET", "/e/demo/caption?lang=es");
    EXPECT_EQ(caption.status, 200);
    EXPECT_EQ(nlohmann::json::parse(caption.body)["seq"], 3);
    const auto langs = http_request(relay->port(), "GET", "/e/demo/languages");
    // The languages come back sorted: German was published after Spanish and still stands first.
    EXPECT_EQ(nlohmann::json::parse(langs.body)["languages"], (nlohmann::json{"de", "es"}));
    const auto page = http_request(relay->port(), "GET", "/e/demo");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Delay captions by"), std::string::npos);
}

TEST_F(RelayRedis, ResumeAfterDropHasNoGapNoDuplicateAndResendIsIdempotent)
{
    publish(events({1, 2, 3}));
    std::string last;
    {
        SseReader viewer(relay->port(), "/e/demo/events?lang=es");
        const auto got = viewer.take(3);
        ASSERT_EQ(ids(got), (std::vector<std::string>{"1", "2", "3"}));
        last = got.back().id;
    }
    // While the viewer is away: new events, and a publisher that resends
    // from before the relay's ack (as after a failover).
    publish(events({4, 5}));
    const auto ack = publish(events({2, 3, 4, 5, 6}));
    EXPECT_EQ(ack["stored"], 1);
    EXPECT_EQ(ack["skipped"], 4);
    EXPECT_EQ(ack["last"]["es"], 6);

    SseReader resumed(relay->port(), "/e/demo/events?lang=es", last);
    EXPECT_EQ(ids(resumed.take(3)), (std::vector<std::string>{"4", "5", "6"}));
    publish(events({7}));
    EXPECT_EQ(ids(resumed.take(1)), (std::vector<std::string>{"7"}));
    EXPECT_FALSE(resumed.next(std::chrono::milliseconds(300)));

    // The same through ?after= (a page reload), on a second relay process.
    auto other = start_relay();
    ASSERT_TRUE(other);
    // The position is exclusive, as with a last event id: after=5 starts at 6.
    SseReader by_address(other->port(), "/e/demo/events?lang=es&after=5");
    EXPECT_EQ(ids(by_address.take(2)), (std::vector<std::string>{"6", "7"}));
}

// What a failover that lost the newest entries looks like to the relay: a
// publisher that goes on above the stream's last. Held back once, so that
// the missing seqs go in first; taken when the same first seq comes again
// (the publisher holds nothing older), through whichever relay: the note
// is in Redis.
TEST_F(RelayRedis, AGapIsHeldBackOnceThenTaken)
{
    auto other = start_relay();
    ASSERT_TRUE(other);
    publish(events({1, 2, 3}));
    struct Step {
        std::string body;
        int stored, skipped, last_es;
        bool via_other = false;
    };
    // Each step builds on the one before. With the stream at 3, a body starting at 6 leaves out 4
    // and 5, so nothing is stored; 4 to 7 then fits on. 10 is held back in turn, while the German
    // line in the same body counts as the one stored. 10 again, through the other relay, is taken.
    // Last, 11 is already there and 12 is new.
    const Step steps[] = {
        {events({6, 7}), 0, 0, 3},
        {events({4, 5, 6, 7}), 4, 0, 7},
        {events({10, 11}) + events({1}, "de"), 1, 0, 7}, // German goes on meanwhile
        {events({10, 11}), 2, 0, 11, true},
        {events({11, 12}), 1, 1, 12},
    };
    for (const auto& step : steps) {
        const auto ack = publish(step.body, step.via_other ? other.get() : nullptr);
        EXPECT_EQ(ack["stored"], step.stored) << step.body;
        EXPECT_EQ(ack["skipped"], step.skipped) << step.body;
        EXPECT_EQ(ack["last"]["es"], step.last_es) << step.body;
    }
    SseReader viewer(relay->port(), "/e/demo/events?lang=es");
    // 8 and 9 were never published: the accepted gap stays in the stream, and a viewer passes
    // straight from 7 to 10.
    EXPECT_EQ(ids(viewer.take(10)),
        (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "10", "11", "12"}));
}

TEST_F(RelayRedis, TwoRelaysOnOneRedisServeTheSameEvents)
{
    auto other = start_relay();
    ASSERT_TRUE(other);
    publish(events({1}));
    SseReader on_a(relay->port(), "/e/demo/events?lang=es");
    SseReader on_b(other->port(), "/e/demo/events?lang=es");
    // Both viewers must be answered before the next publishes, so that seqs 2 to 5 have to reach
    // streams that are already open.
    ASSERT_EQ(on_a.status(), "HTTP/1.1 200 OK");
    ASSERT_EQ(on_b.status(), "HTTP/1.1 200 OK");
    // Published through either edge.
    publish(events({2, 3}));
    publish(events({4, 5}), other.get());
    const auto a = on_a.take(5);
    const auto b = on_b.take(5);
    EXPECT_EQ(ids(a), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Fatal, because the loop below indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].data, b[i].data);
    }
}

// The program itself, twice, from its config and token files: an edge keeps
// nothing, so a viewer that moves to the other process after the first one
// stops resumes there with no gap; each process ends cleanly on SIGTERM.
TEST_F(RelayRedis, TwoRelayProcessesAreInterchangeableEdges)
{
    const std::string binary = DZ_RELAY_BINARY;
    // The ports are chosen up front because a separate process, unlike a RelayServer object,
    // cannot be asked for the one it got.
    const unsigned short port_a = free_port(), port_b = free_port();
    RelayProcess a(binary, port_a, redis.port(), "demo", TOKEN);
    RelayProcess b(binary, port_b, redis.port(), "demo", TOKEN);
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    EXPECT_EQ(http_request(port_a, "POST", "/e/demo/publish", events({1, 2}), TOKEN).status, 200);
    std::string last;
    {
        SseReader on_a(port_a, "/e/demo/events?lang=es");
        SseReader on_b(port_b, "/e/demo/events?lang=es");
        EXPECT_EQ(ids(on_b.take(2)), (std::vector<std::string>{"1", "2"}));
        const auto got = on_a.take(2);
        ASSERT_EQ(ids(got), (std::vector<std::string>{"1", "2"}));
        last = got.back().id;
        // Stopped while on_a is still open: a connected viewer must not keep the process from
        // exiting with status 0.
        EXPECT_EQ(a.stop(), 0);
    }
    EXPECT_EQ(http_request(port_b, "POST", "/e/demo/publish", events({3}), TOKEN).status, 200);
    SseReader moved(port_b, "/e/demo/events?lang=es", last);
    EXPECT_EQ(ids(moved.take(1)), (std::vector<std::string>{"3"}));
    EXPECT_FALSE(moved.next(std::chrono::milliseconds(300)));
    EXPECT_EQ(b.stop(), 0);
}

TEST_F(RelayRedis, BadRequestsGetClearAnswers)
{
    publish(events({1}));
    // 71,680 bytes that are not JSON either; the expected 413 shows that size decides before
    // content does.
    const std::string big(70 * 1024, 'x');
    std::string seventeen; // with Spanish, already there
    for (const char* lang :
        {"aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bi"})
        seventeen += events({1}, lang);
    struct Case {
        const char* what;
        std::string method, target, body, token;
        int status;
    };
    // A missing token gives 401 and a wrong one 403, whatever its length. The language %3Cx
    // decodes to "<x", which is malformed (400), whereas fr is well formed but has no stream
    // (404). The last case adds sixteen languages to the Spanish one.
    const Case cases[] = {
        {"no token", "POST", "/e/demo/publish", events({2}), "", 401},
        {"wrong token", "POST", "/e/demo/publish", events({2}), "test-publish-token-0123456788", 403},
        {"short token", "POST", "/e/demo/publish", events({2}), "t", 403},
        {"unknown event", "POST", "/e/other/publish", events({2}), TOKEN, 404},
        {"unknown event viewer", "GET", "/e/other/events?lang=es", "", "", 404},
        {"unknown language", "GET", "/e/demo/events?lang=fr", "", "", 404},
        {"unknown language caption", "GET", "/e/demo/caption?lang=fr", "", "", 404},
        {"no language", "GET", "/e/demo/events", "", "", 400},
        {"bad language", "GET", "/e/demo/events?lang=%3Cx", "", "", 400},
        {"bad body", "POST", "/e/demo/publish", "{\"seq\":\"one\"}", TOKEN, 400},
        {"oversized body", "POST", "/e/demo/publish", big, TOKEN, 413},
        {"no such page", "GET", "/e/demo/admin", "", "", 404},
        {"viewer POST", "POST", "/e/demo/events?lang=es", "x", "", 405},
        {"publisher's ack", "GET", "/e/demo/publish", "", TOKEN, 200},
        {"a 17th language", "POST", "/e/demo/publish", seventeen, TOKEN, 409},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_request(relay->port(), c.method, c.target, c.body, c.token).status, c.status)
            << c.what;
    // A request head past its bound (a header line smuggled into the target).
    EXPECT_EQ(
        http_request(relay->port(), "GET", "/e/demo HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\nY:", "")
            .status,
        431);
}

TEST_F(RelayRedis, RedisDownAnswers503AndRecovers)
{
    publish(events({1}));
    SseReader viewer(relay->port(), "/e/demo/events?lang=es");
    ASSERT_EQ(viewer.take(1).size(), 1u);
    // The replacement Redis must listen on this same port, since the relay keeps running with the
    // configuration it started with.
    const unsigned short port = redis.port();
    redis.kill();
    EXPECT_EQ(http_request(relay->port(), "POST", "/e/demo/publish", events({2}), TOKEN).status, 503);
    EXPECT_EQ(http_request(relay->port(), "GET", "/e/demo/languages").status, 503);

    // Back, empty (no persistence here): the publisher learns the relay
    // holds nothing and resends; the viewer that stayed gets what is new.
    RedisProcess back(port);
    ASSERT_TRUE(back.ready());
    const auto ack = http_request(relay->port(), "GET", "/e/demo/publish", "", TOKEN);
    EXPECT_EQ(ack.status, 200);
    // Seq 1 was accepted before the kill and is accepted again, because the new Redis has no
    // Spanish stream to compare it with.
    EXPECT_EQ(http_request(relay->port(), "POST", "/e/demo/publish", events({1, 2}), TOKEN).status, 200);
    EXPECT_EQ(http_request(relay->port(), "GET", "/e/demo/languages").status, 200);
    SseReader fresh(relay->port(), "/e/demo/events?lang=es");
    EXPECT_EQ(ids(fresh.take(2)), (std::vector<std::string>{"1", "2"}));
}

TEST_F(RelayRedis, SlowViewerSkipsToTheNewestAndOthersAreNotHeldBack)
{
    publish(events({1}));
    // The small receive buffer makes unread data back up into the relay sooner.
    SseReader slow(relay->port(), "/e/demo/events?lang=es",
        SseReader::Options{.last_event_id = {}, .receive_buffer = 4096});
    SseReader quick(relay->port(), "/e/demo/events?lang=es");
    ASSERT_EQ(slow.status(), "HTTP/1.1 200 OK");
    ASSERT_EQ(quick.take(1).size(), 1u);
    // Far more than the kernel's buffers and the relay's outbox hold for a
    // viewer that reads nothing meanwhile: 2,000 events of 4 KB.
    const std::string text(4000, 'x');
    const int last = 2000;
    for (int seq = 2; seq <= last;) {
        const int first = seq;
        std::string body;
        // Fifteen events of about 4 KB make a body of roughly 60 KB, below the size that
        // BadRequestsGetClearAnswers expects to be refused. The 1,999 events go out as 133 full
        // batches and a final one of four.
        for (; seq <= last && seq < first + 15; ++seq)
            body += nlohmann::json{{"seq", seq}, {"lang", "es"}, {"text", text}}.dump() + "\n";
        publish(body);
        // The quick viewer keeps up as it goes.
        const auto got = quick.take(static_cast<std::size_t>(seq - first));
        // seq already points past the batch here. After the first one, 2 to 16, it is 17: fifteen
        // events are due and the last id is 16.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(seq - first));
        ASSERT_EQ(got.back().id, std::to_string(seq - 1));
    }
    std::vector<std::string> got;
    // Ends at seq 2000, or once the stream stays silent for 500 ms, so a lost newest event fails
    // the check below instead of hanging.
    for (auto e = slow.next(); e; e = slow.next(std::chrono::milliseconds(500))) {
        got.push_back(e->id);
        if (e->id == std::to_string(last))
            break;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::to_string(last)) << "the slow viewer ends at the newest event";
    EXPECT_LT(got.size(), static_cast<std::size_t>(last)) << "what piled up was dropped, not queued";
    // Compared as numbers, since as strings "10" would sort before "9".
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(std::stoi(got[i - 1]), std::stoi(got[i])) << "in order, none twice";
}

TEST_F(RelayRedis, OneAddressHoldsAtMostItsShare)
{
    auto capped = start_relay(2);
    ASSERT_TRUE(capped);
    publish(events({1}));
    // Connects from a second loopback address, so the limit of two is counted apart from
    // connections made from the default one.
    const SseReader::Options other{.last_event_id = {}, .source = "127.0.0.2"};
    SseReader first(capped->port(), "/e/demo/events?lang=es", other);
    SseReader second(capped->port(), "/e/demo/events?lang=es", other);
    ASSERT_EQ(first.status(), "HTTP/1.1 200 OK");
    ASSERT_EQ(second.status(), "HTTP/1.1 200 OK");
    // first and second must still be open at this point, as they hold the two places that make
    // this one too many.
    SseReader third(capped->port(), "/e/demo/events?lang=es", other);
    EXPECT_EQ(third.status(), "HTTP/1.1 503 Service Unavailable");
    // Another address is not held back by it.
    SseReader elsewhere(capped->port(), "/e/demo/events?lang=es",
        SseReader::Options{.last_event_id = {}, .source = "127.0.0.3"});
    EXPECT_EQ(elsewhere.status(), "HTTP/1.1 200 OK");
}

} // namespace
