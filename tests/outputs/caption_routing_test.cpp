// Which output hears which language, over real pipelines and outputs (the
// servers and links stay off).
#include "captions/caption_pipeline.h"
#include "outputs/caption_routing.h"
#include "outputs/cloud_relay.h"
#include "outputs/obs_stream_captions.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/self_hosted_relay.h"
#include "outputs/transcript_writer.h"
#include "outputs/youtube_captions.h"
#include "recording_http_server.h"
#include "relay/relay_server.h"
#include "relay_rig.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct LastCaption : CaptionSink {
    void caption_changed(const QString& text) override
    {
        std::lock_guard lock(mutex);
        last = text;
    }
    void caption_cleared() override { caption_changed(QString()); }
    QString take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(last, {});
    }
    std::mutex mutex;
    QString last;
};

const QString RELAY_TOKEN = QStringLiteral("caption-routing-test-token");

// Real pipelines and outputs around a routing; the servers and links stay
// off unless `config` turns them on.
struct RoutedRun {
    RoutedRun(int lane_count, const Json& settings, YoutubeCaptions::UrlSource youtube_url = {})
        : config(settings)
        , transcripts(queue, lane_count)
        , youtube(queue, std::move(youtube_url), fast_youtube())
    {
        for (int lane = 0; lane < lane_count; ++lane) {
            CaptionPipeline::Options options{
                [] { return 1000.0; }, 10min, dir.filePath(QStringLiteral("none.txt")), lane};
            lanes.push_back(
                pipelines.emplace_back(std::make_unique<CaptionPipeline>(queue, config, options)).get());
        }
        routing = std::make_unique<CaptionRouting>(lanes,
            CaptionRouting::Outputs{
                overlay, relay, transcripts, audience, stage, youtube, obs, self_relay, codes});
    }

    static YoutubeCaptions::Timings fast_youtube()
    {
        YoutubeCaptions::Timings fast;
        fast.pace = 50ms;
        fast.layout_pace = 0.05;
        return fast;
    }

    QTemporaryDir dir;
    UiQueue queue;
    Config config;
    std::vector<std::unique_ptr<CaptionPipeline>> pipelines;
    std::vector<CaptionPipeline*> lanes;
    OverlayServer overlay;
    CloudRelay relay{[] { return QString(); }};
    TranscriptWriter transcripts;
    ProPresenterLink audience{queue};
    ProPresenterLink stage{queue};
    YoutubeCaptions youtube;
    ObsStreamCaptions obs{queue, [](QObject*, const ObsStreamCaptions::Answer& done) { done(std::nullopt); }};
    SelfHostedRelay self_relay{
        queue, [](QObject*, const SelfHostedRelay::TokenAnswer& done) { done(RELAY_TOKEN); }};
    const QMap<QString, QString> codes{
        {QStringLiteral("English"), QStringLiteral("en")}, {QStringLiteral("Spanish"), QStringLiteral("es")}};
    std::unique_ptr<CaptionRouting> routing;
};

TEST(CaptionRouting, EveryLanguageReachesItsOwnSinksAndAChosenOutputOnlyTheChosenOne)
{
    RoutedRun run(3, Json{{"pp_enabled", false}});
    CaptionRouting& routing = *run.routing;

    std::array<LastCaption, 3> per_lane;
    routing.add_every_language([&](int lane) -> CaptionSink& { return per_lane.at(std::size_t(lane)); });
    LastCaption screen;
    std::atomic<int> chosen{0};
    routing.add_chosen_language(screen, chosen);

    const QString said[] = {QStringLiteral("Hello"), QStringLiteral("Hola"), QStringLiteral("Hallo")};
    for (int lane = 0; lane < 3; ++lane)
        routing.lane(lane).on_transcript(said[lane] + QStringLiteral(" "));
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_EQ(per_lane[std::size_t(lane)].take(), said[lane]) << lane;
    EXPECT_EQ(screen.take(), QStringLiteral("Hello"));

    chosen = 2;
    routing.lane(1).on_transcript(QStringLiteral("amigos "));
    routing.lane(2).on_transcript(QStringLiteral("Freunde "));
    EXPECT_EQ(screen.take(), QStringLiteral("Hallo Freunde"));
    EXPECT_EQ(per_lane[1].take(), QStringLiteral("Hola amigos"));
}

// YouTube's captions show the language its setting names, once the run
// starts: the Spanish lane's words reach the ingestion endpoint, the
// primary's do not.
TEST(CaptionRouting, YouTubeCaptionsShowTheLanguageTheirSettingNames)
{
    RecordingHttpServer endpoint;
    const std::string url = endpoint.base_url() + "/closedcaption?cid=routing";
    RoutedRun run(2, Json{{"pp_enabled", false}, {"youtube_captions_enabled", true}},
        [&url] { return QString::fromStdString(url); });
    CaptionRouting& routing = *run.routing;
    ASSERT_TRUE(routing.apply_settings(run.config));
    routing.start_run(Json{{"youtube_captions_language", "Spanish"}},
        {QStringLiteral("English"), QStringLiteral("Spanish")});

    // Enough words to fill a block of two lines in each language.
    for (int i = 1; i <= 24; ++i) {
        routing.lane(0).on_transcript(QStringLiteral("word%1 ").arg(i));
        routing.lane(1).on_transcript(QStringLiteral("palabra%1 ").arg(i));
    }
    ASSERT_TRUE(endpoint.wait_for(1, 20s));
    const auto posts = endpoint.requests();
    EXPECT_NE(posts.front().body.find("palabra1 "), std::string::npos) << posts.front().body;
    for (const auto& r : posts) {
        EXPECT_NE(r.body.find("palabra"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("word"), std::string::npos) << r.body;
    }
}

// With the self-hosted relay on, a run's two languages reach a real relay,
// each as its own language, under the token read from the token source.
TEST(CaptionRouting, EveryLanguageOfARunReachesTheSelfHostedRelay)
{
    RedisProcess redis;
    ASSERT_TRUE(redis.ready());
    relay::RelayConfig relay_config;
    relay_config.listen_address = "127.0.0.1";
    relay_config.port = free_port();
    relay_config.redis_port = redis.port();
    relay_config.events["show"] = RELAY_TOKEN.toStdString();
    relay::RelayServer server(relay_config);
    ASSERT_FALSE(server.start());

    RoutedRun run(2, Json{{"pp_enabled", false}});
    CaptionRouting& routing = *run.routing;
    ASSERT_TRUE(routing.apply_settings(run.config));
    const QString address
        = QStringLiteral("http://127.0.0.1:") + QString::number(relay_config.port) + QStringLiteral("/");
    routing.start_run(Json{{"self_relay_enabled", true}, {"self_relay_address", address.toStdString()},
                          {"self_relay_event", "show"}},
        {QStringLiteral("English"), QStringLiteral("Spanish")});
    routing.lane(0).on_transcript(QStringLiteral("hello "));
    routing.lane(1).on_transcript(QStringLiteral("hola "));

    // A language's stream is there once its first caption is.
    const auto both_there = [&relay_config] {
        const auto r = http_request(relay_config.port, "GET", "/e/show/languages");
        return r.status == 200 && r.body.find("\"en\"") != std::string::npos
            && r.body.find("\"es\"") != std::string::npos;
    };
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         !both_there() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(both_there());
    SseReader english(relay_config.port, "/e/show/events?lang=en");
    SseReader spanish(relay_config.port, "/e/show/events?lang=es");
    const auto heard = [](SseReader& reader, const std::string& word) {
        for (const auto& e : reader.take(1))
            if (e.data.find(word) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(heard(english, "hello"));
    EXPECT_TRUE(heard(spanish, "hola"));
    EXPECT_FALSE(run.self_relay.failing());

    routing.end_run();
}

} // namespace
