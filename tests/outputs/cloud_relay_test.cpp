#include "outputs/cloud_relay.h"
#include "recording_http_server.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using Reply = RecordingHttpServer::Reply;

namespace {

// The relay's waits at a twentieth of their real length.
const CloudRelay::Timings SCALED{3000ms / 20, 5000ms / 20};

struct Shared {
    std::mutex mutex;
    std::optional<QString> credential = QStringLiteral("  secret-token \n");
    int reads = 0;
};

class CloudRelayTest : public ::testing::Test {
protected:
    CloudRelayTest()
    {
        config.set("relay_url", settings::utf8(QString::fromStdString(relay.base_url() + "/caption")));
        config.set("cloud_overlay_enabled", true);
    }

    std::vector<std::string> bodies()
    {
        std::vector<std::string> out;
        for (const auto& r : relay.requests())
            out.push_back(r.body);
        return out;
    }

    RecordingHttpServer relay;
    Config config;
    Shared shared;
    CloudRelay cloud{[this] {
                         std::lock_guard lock(shared.mutex);
                         ++shared.reads;
                         return shared.credential;
                     },
        SCALED};
};

} // namespace

TEST_F(CloudRelayTest, PostsEveryChangeIncludingTheEmptyCaption)
{
    relay.set_default_reply(Reply{401, R"({"error":"bad token"})"});
    cloud.start_cloud_overlay(config);
    ASSERT_TRUE(relay.wait_for(1, 2s));
    std::this_thread::sleep_for(100ms); // several passes: a 401 counts as delivered
    ASSERT_EQ(relay.count(), 1u);
    const auto first = relay.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/caption");
    EXPECT_EQ(first.body, R"({"text": ""})");
    EXPECT_EQ(first.content_type, "application/json");
    EXPECT_EQ(first.authorization, "Bearer secret-token");

    cloud.caption_changed(QStringLiteral("Grüß Gott"));
    ASSERT_TRUE(relay.wait_for(2, 2s));
    cloud.caption_cleared(); // Clear
    ASSERT_TRUE(relay.wait_for(3, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bodies(),
        (std::vector<std::string>{
            R"({"text": ""})", R"({"text": "Gr\u00fc\u00df Gott"})", R"({"text": ""})"}));
    // The credential is read once per start, not per caption; a settings
    // change reads it again.
    {
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(shared.reads, 1);
    }
    cloud.restart_cloud_overlay(config);
    ASSERT_TRUE(relay.wait_for(4, 2s));
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.reads, 2);
}

TEST_F(CloudRelayTest, ASlowRelayGetsOnePostAtATimeAndThenTheNewest)
{
    relay.set_default_reply(Reply{204, "", "application/json", 150ms});
    cloud.caption_changed(QStringLiteral("first"));
    cloud.start_cloud_overlay(config);
    ASSERT_TRUE(relay.wait_for(1, 2s));
    for (int i = 0; i < 6; ++i)
        cloud.caption_changed(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(relay.wait_for(2, 2s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"text": "first"})", R"({"text": "line 5"})"}));
    const auto requests = relay.requests();
    EXPECT_GE(requests[1].at - requests[0].at, 140ms);
}

TEST_F(CloudRelayTest, NoCredentialPostsNothingUntilOneArrives)
{
    {
        std::lock_guard lock(shared.mutex);
        shared.credential = QStringLiteral("   ");
    }
    cloud.start_cloud_overlay(config);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(relay.count(), 0u);
    {
        std::lock_guard lock(shared.mutex);
        shared.credential = QStringLiteral("tok");
    }
    ASSERT_TRUE(relay.wait_for(1, 1s));
    EXPECT_EQ(relay.requests()[0].authorization, "Bearer tok");
}

TEST_F(CloudRelayTest, UnreachableRelayIsTriedOncePerPause)
{
    int dead_port = 0;
    {
        RecordingHttpServer gone;
        dead_port = gone.port();
    }
    // A relay that does not answer in time counts as unreachable too; here
    // the connection is refused, which fails at once.
    config.set("relay_url", "http://127.0.0.1:" + std::to_string(dead_port) + "/caption");
    std::vector<std::chrono::steady_clock::time_point> attempts;
    std::mutex attempts_mutex;
    CloudRelay counting(
        [&] {
            std::lock_guard lock(attempts_mutex);
            attempts.push_back(std::chrono::steady_clock::now());
            return std::optional<QString>(QStringLiteral("tok"));
        },
        SCALED);
    counting.caption_changed(QStringLiteral("x"));
    counting.start_cloud_overlay(config);
    std::this_thread::sleep_for(SCALED.failure_pause * 4 + SCALED.failure_pause / 2);
    counting.stop_cloud_overlay();
    std::lock_guard lock(attempts_mutex);
    ASSERT_GE(attempts.size(), 3u);
    ASSERT_LE(attempts.size(), 5u);
    for (std::size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], SCALED.failure_pause);
}

TEST_F(CloudRelayTest, TwoQuickRestartsLeaveOneWorker)
{
    relay.set_default_reply(Reply{204, "", "application/json", 30ms});
    cloud.start_cloud_overlay(config);
    cloud.restart_cloud_overlay(config);
    cloud.restart_cloud_overlay(config);
    std::this_thread::sleep_for(200ms); // the old workers finish their pass
    EXPECT_EQ(cloud.live_workers(), 1);
    EXPECT_EQ(cloud.generation(), 5);
    relay.clear();
    cloud.caption_changed(QStringLiteral("once"));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(bodies(), std::vector<std::string>{R"({"text": "once"})"}); // one worker, one post

    config.set("cloud_overlay_enabled", false);
    cloud.restart_cloud_overlay(config);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cloud.live_workers(), 0);
}

TEST(CloudRelayAddress, KeepsTheCredentialOffClearTextNetworks)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"", true}, // the product's relay
        {"https://relay.example.org/caption", true},
        {"http://127.0.0.1:9000/caption", true},
        {"http://localhost:9000/caption", true},
        {"http://[::1]:9000/caption", true},
        {"http://192.168.1.20/caption", false},
        {"http://127.0.0.1.example.org/caption", false},
        {"http://localhost.example.org/caption", false},
        {"ftp://relay.example.org/caption", false},
    };
    for (const auto& c : cases) {
        Config config;
        if (*c.url)
            config.set("relay_url", c.url);
        EXPECT_EQ(CloudRelay::relay_address(config).has_value(), c.allowed) << c.url;
    }
}
