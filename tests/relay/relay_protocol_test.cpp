#include "relay/primary_walk.h"
#include "relay/relay_config.h"
#include "relay/relay_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace relay;

TEST(RelayProtocol, NamesAndLanguages)
{
    struct Case {
        std::string_view text;
        bool event, lang;
    };
    const Case cases[] = {
        {"sunday", true, false},
        {"es", true, true},
        {"pt-BR", false, true},
        {"zh-Hant", false, true},
        {"sr-Latn-RS", false, true},
        {"a-b-c-d", true, false},
        {"", false, false},
        {"e", true, false},
        {"Sunday", false, false},
        {"x:y", false, false},
        {"es-", true, false},
        {"es-ES-x-y", false, false},
        {"eng", true, true},
        {"e1", true, false},
        {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_event_name(c.text), c.event) << c.text;
        EXPECT_EQ(valid_language(c.text), c.lang) << c.text;
    }
}

TEST(RelayProtocol, Targets)
{
    struct Case {
        std::string_view target;
        RouteKind kind;
        std::string event, lang;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"/e/demo", RouteKind::Page, "demo", "", {}},
        {"/e/demo/", RouteKind::Page, "demo", "", {}},
        {"/e/demo/events?lang=es", RouteKind::Events, "demo", "es", {}},
        {"/e/demo/events?x=1&lang=pt-BR&after=12", RouteKind::Events, "demo", "pt-BR", "12"},
        {"/e/demo/caption?lang=es", RouteKind::Caption, "demo", "es", {}},
        {"/e/demo/languages", RouteKind::Languages, "", "", {}},
        {"/e/demo/publish", RouteKind::Publish, "demo", "", {}},
        {"/e/demo/other", RouteKind::Unknown, "", "", {}},
        {"/e/../publish", RouteKind::Unknown, "", "", {}},
        {"/e//events", RouteKind::Unknown, "", "", {}},
        {"/", RouteKind::Unknown, "", "", {}},
        {"/x/demo", RouteKind::Unknown, "", "", {}},
    };
    for (const auto& c : cases) {
        const Route r = parse_target(c.target);
        EXPECT_EQ(r.kind, c.kind) << c.target;
        if (c.kind == RouteKind::Unknown || c.event.empty())
            continue;
        EXPECT_EQ(r.event, c.event) << c.target;
        EXPECT_EQ(r.lang, c.lang) << c.target;
        EXPECT_EQ(r.after, c.after) << c.target;
    }
}

TEST(RelayProtocol, StreamIds)
{
    EXPECT_EQ(parse_stream_id("12"), (StreamId{12, 0}));
    EXPECT_EQ(parse_stream_id("12-3"), (StreamId{12, 3}));
    for (std::string_view bad : {"", "-", "1-", "-1", "x", "1-2-3", "99999999999999999999999", " 1"})
        EXPECT_FALSE(parse_stream_id(bad)) << bad;
    EXPECT_EQ(event_id_text({12, 0}), "12");
    EXPECT_EQ(event_id_text({12, 3}), "12-3");
    EXPECT_EQ(redis_id_text({12, 0}), "12-0");
    EXPECT_LT((StreamId{12, 3}), (StreamId{13, 0}));
}

TEST(RelayProtocol, PublishBodies)
{
    const auto two = parse_publish_body("{\"seq\":1,\"lang\":\"es\",\"text\":\"hola\",\"t\":1.5}\r\n\n{"
                                        "\"seq\":2,\"lang\":\"de\",\"text\":\"\"}\n",
        "en");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].seq, 1u);
    EXPECT_EQ((*two)[0].lang, "es");
    EXPECT_EQ((*two)[0].text, "hola");
    EXPECT_DOUBLE_EQ((*two)[0].t, 1.5);
    EXPECT_EQ((*two)[1].lang, "de");

    const auto hosted = parse_publish_body("{\"text\":\"hello\"}", "en");
    ASSERT_TRUE(hosted);
    ASSERT_EQ(hosted->size(), 1u);
    EXPECT_EQ((*hosted)[0].seq, 0u);
    EXPECT_EQ((*hosted)[0].lang, "en");

    const std::string long_text(MAX_TEXT_BYTES + 1, 'a');
    for (const std::string& bad : {
             std::string(""),
             std::string("\n\n"),
             std::string("not json"),
             std::string("{\"seq\":0,\"lang\":\"es\",\"text\":\"x\"}"),
             std::string("{\"seq\":-1,\"lang\":\"es\",\"text\":\"x\"}"),
             std::string("{\"seq\":1.5,\"lang\":\"es\",\"text\":\"x\"}"),
             std::string("{\"seq\":1,\"lang\":\"e s\",\"text\":\"x\"}"),
             std::string("{\"seq\":1,\"lang\":\"es\"}"),
             std::string("{\"seq\":1,\"lang\":\"es\",\"text\":\"x\",\"t\":\"soon\"}"),
             std::string("{\"seq\":1,\"lang\":\"es\",\"text\":\"x\"}\ngarbage"),
             std::string("{\"text\":\"a\"}\n{\"text\":\"b\"}"),
             std::string("{\"text\":5}"),
             std::string("[[[[[[[[[[1]]]]]]]]]]"),
             "{\"text\":\"" + long_text + "\"}",
         })
        EXPECT_FALSE(parse_publish_body(bad, "en")) << bad.substr(0, 60);
    std::string many;
    for (std::size_t i = 1; i <= MAX_EVENTS_PER_BATCH + 1; ++i)
        many += "{\"seq\":" + std::to_string(i) + ",\"lang\":\"es\",\"text\":\"x\"}\n";
    EXPECT_FALSE(parse_publish_body(many, "en"));
}

TEST(RelayProtocol, Tokens)
{
    EXPECT_EQ(bearer_token("Bearer abc"), "abc");
    EXPECT_EQ(bearer_token("bearer  abc "), "abc");
    EXPECT_FALSE(bearer_token("Basic abc"));
    EXPECT_FALSE(bearer_token("Bearer "));
    EXPECT_FALSE(bearer_token(""));
    EXPECT_TRUE(tokens_equal("secret-token", "secret-token"));
    EXPECT_FALSE(tokens_equal("secret-token", "secret-tokem"));
    EXPECT_FALSE(tokens_equal("secret-token", "secret-token2"));
    EXPECT_FALSE(tokens_equal("secret", ""));
    EXPECT_FALSE(tokens_equal("", ""));
}

TEST(RelayProtocol, Frames)
{
    const std::string json = event_json({7, 0}, "es", "línea\n\"dos\"", 2.5);
    EXPECT_EQ(json, "{\"lang\":\"es\",\"seq\":7,\"t\":2.5,\"text\":\"línea\\n\\\"dos\\\"\"}");
    EXPECT_EQ(sse_frame({7, 0}, "{}"), "id: 7\ndata: {}\n\n");
    // Not UTF-8: replaced, never a broken stream.
    EXPECT_NE(event_json({1, 0}, "es", "\xff", 0).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(RelayConfig, Lines)
{
    RelayConfig c;
    EXPECT_FALSE(apply_config_text("# a comment\nport = 9000\nredis = 10.0.0.5:6380\nstream_length=200\n"
                                   "keepalive_ms = 5000\nprimary_language = pt-BR\n",
        c));
    EXPECT_EQ(c.port, 9000);
    EXPECT_EQ(c.redis_host, "10.0.0.5");
    EXPECT_EQ(c.redis_port, 6380);
    EXPECT_EQ(c.stream_length, 200u);
    EXPECT_EQ(c.keepalive_interval, std::chrono::milliseconds(5000));
    EXPECT_EQ(c.primary_language, "pt-BR");
    for (const char* bad : {"port = 70000", "nonsense", "colour = red", "stream_length = 1", "event = Bad /x",
             "event = demo /nonexistent/file", "redis = :1", "primary_language = x",
             "sentinels =", "sentinels = a:1,", "sentinels = a:0", "sentinels = a b:1",
             "sentinel_master = my master", "sentinel_master ="})
        EXPECT_TRUE(apply_config_text(bad, c)) << bad;
    EXPECT_TRUE(c.sentinels.empty()) << "without Sentinels, the redis address is the one used";
    EXPECT_EQ(c.sentinel_master, "devidaz");
    const auto r = parse_command_line({"--port", "1"});
    EXPECT_FALSE(r.config);
    EXPECT_NE(r.error.find("no event"), std::string::npos);
    EXPECT_TRUE(parse_command_line({"--version"}).show_version);
    EXPECT_NE(help_text().find("--sentinel-master"), std::string::npos);
}

TEST(RelayConfig, Sentinels)
{
    struct Case {
        std::string_view text;
        std::vector<HostPort> list;
    };
    const Case cases[] = {
        {"10.0.0.1:26379", {{"10.0.0.1", 26379}}},
        {"a:1, b:2 ,c:3", {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"sentinel-1", {{"sentinel-1", 26379}}},
        {"a:65536", {}},
        {"a:x", {}},
        {":1", {}},
        {"a:1,,b:2", {}},
        {"a:1:2", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_host_list(c.text, 26379).value_or(std::vector<HostPort>{}), c.list) << c.text;
    std::string seventeen = "a:1";
    for (int i = 0; i < 16; ++i)
        seventeen += ",a:1";
    EXPECT_FALSE(parse_host_list(seventeen, 26379));

    // The file's keys and the flags' spelling of them; flags win.
    const std::string token_file = testing::TempDir() + "/relay-config-test.token";
    {
        std::FILE* f = std::fopen(token_file.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("a-token-of-twenty-chars\n", f);
        std::fclose(f);
    }
    const std::string config_file = testing::TempDir() + "/relay-config-test.conf";
    {
        std::FILE* f = std::fopen(config_file.c_str(), "w");
        ASSERT_TRUE(f);
        std::fprintf(f, "sentinels = s1:26379, s2:26380\nsentinel_master = main\nevent = demo %s\n",
            token_file.c_str());
        std::fclose(f);
    }
    const auto from_file = parse_command_line({"--config", config_file});
    ASSERT_TRUE(from_file.config) << from_file.error;
    EXPECT_EQ(from_file.config->sentinels, (std::vector<HostPort>{{"s1", 26379}, {"s2", 26380}}));
    EXPECT_EQ(from_file.config->sentinel_master, "main");
    const auto flags = parse_command_line({"--config", config_file, "--sentinels",
        "127.0.0.1:5000,127.0.0.1:5001", "--sentinel-master", "other"});
    ASSERT_TRUE(flags.config) << flags.error;
    EXPECT_EQ(flags.config->sentinels, (std::vector<HostPort>{{"127.0.0.1", 5000}, {"127.0.0.1", 5001}}));
    EXPECT_EQ(flags.config->sentinel_master, "other");
    EXPECT_NE(parse_command_line({"--config", config_file, "--sentinels", "x:0"}).error.find("--sentinels"),
        std::string::npos);
    std::remove(token_file.c_str());
    std::remove(config_file.c_str());
    EXPECT_TRUE(parse_command_line({"--help"}).show_help);
}

TEST(RelayProtocol, GapRule)
{
    struct Case {
        std::uint64_t last, first;
        std::optional<std::uint64_t> held_back;
        GapRule rule;
    };
    const Case cases[] = {
        {10, 11, {}, GapRule::Store},
        {0, 1, {}, GapRule::Store},
        {10, 11, 14, GapRule::Store}, // the missing ones came
        {10, 14, {}, GapRule::HoldBack}, // a failover lost 11 to 13
        {10, 14, 14, GapRule::TakeGap}, // ... and the publisher has them no more
        {10, 15, 14, GapRule::HoldBack}, // another gap than the one noted
        {0, 40, {}, GapRule::HoldBack}, // an empty Redis, a publisher that kept 40 on
        {0, 40, 40, GapRule::TakeGap},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gap_rule(c.last, c.first, c.held_back), c.rule)
            << c.last << " " << c.first << " " << c.held_back.value_or(0);
}

namespace {

std::string describe(const walk::Action& a)
{
    if (const auto* ask = std::get_if<walk::AskSentinel>(&a))
        return "ask " + std::to_string(ask->index);
    if (const auto* to = std::get_if<walk::ConnectTo>(&a))
        return "connect " + to->server.host;
    if (const auto* use = std::get_if<walk::Use>(&a))
        return "use " + use->primary.host + " of " + std::to_string(use->sentinel);
    return "give up";
}

} // namespace

// Whole searches: the events a link meets, and what the walk has it do.
TEST(RelayPrimaryWalk, Searches)
{
    const HostPort a{"a", 6379}, b{"b", 6379};
    const walk::Event silent = walk::SentinelSilent{}, names_a = walk::SentinelNamed{a},
                      names_b = walk::SentinelNamed{b}, primary = walk::ServerRole{true},
                      replica = walk::ServerRole{false}, unreachable = walk::ServerUnreachable{};
    struct Case {
        const char* what;
        std::size_t sentinels, first;
        std::vector<walk::Event> events;
        std::vector<std::string> actions; // the first from start(), then one per event
    };
    const Case cases[] = {
        {"the first Sentinel names the primary", 3, 0, {names_a, primary},
            {"ask 0", "connect a", "use a of 0"}},
        {"a silent Sentinel is passed over", 3, 0, {silent, names_a, primary},
            {"ask 0", "ask 1", "connect a", "use a of 1"}},
        {"a Sentinel not yet told names the demoted primary", 3, 0, {names_a, replica, names_b, primary},
            {"ask 0", "connect a", "ask 1", "connect b", "use b of 1"}},
        {"the demoted one named again is not tried again", 3, 0,
            {names_a, replica, names_a, names_b, primary},
            {"ask 0", "connect a", "ask 1", "ask 2", "connect b", "use b of 2"}},
        {"an unreachable primary: the next Sentinel", 2, 0, {names_a, unreachable, names_b, primary},
            {"ask 0", "connect a", "ask 1", "connect b", "use b of 1"}},
        {"from the one that answered last, round", 3, 2, {silent, silent, silent},
            {"ask 2", "ask 0", "ask 1", "give up"}},
        {"mid-failover: every Sentinel names the dead primary", 3, 0,
            {names_a, unreachable, names_a, names_a}, {"ask 0", "connect a", "ask 1", "ask 2", "give up"}},
        {"no Sentinels", 0, 0, {}, {"give up"}},
    };
    for (const auto& c : cases) {
        walk::Walk w(c.sentinels, c.first);
        std::vector<std::string> got{describe(w.start())};
        for (const auto& e : c.events)
            got.push_back(describe(w.step(e)));
        EXPECT_EQ(got, c.actions) << c.what;
    }
}
