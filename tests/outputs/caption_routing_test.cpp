// Which output hears which language, over real pipelines and outputs (the
// servers and links stay off).
#include "captions/caption_pipeline.h"
#include "outputs/caption_routing.h"
#include "outputs/cloud_relay.h"
#include "outputs/obs_stream_captions.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/transcript_writer.h"
#include "outputs/youtube_captions.h"
#include "recording_http_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <memory>
#include <mutex>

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

TEST(CaptionRouting, EveryLanguageReachesItsOwnSinksAndAChosenOutputOnlyTheChosenOne)
{
    QTemporaryDir dir;
    UiQueue queue;
    Config config(Json{{"pp_enabled", false}});
    std::vector<std::unique_ptr<CaptionPipeline>> pipelines;
    std::vector<CaptionPipeline*> lanes;
    for (int lane = 0; lane < 3; ++lane) {
        CaptionPipeline::Options options{
            [] { return 1000.0; }, 10min, dir.filePath(QStringLiteral("none.txt")), lane};
        lanes.push_back(
            pipelines.emplace_back(std::make_unique<CaptionPipeline>(queue, config, options)).get());
    }
    OverlayServer overlay;
    CloudRelay relay([] { return QString(); });
    TranscriptWriter transcripts(queue, 3);
    ProPresenterLink audience(queue);
    ProPresenterLink stage(queue);
    YoutubeCaptions youtube(queue, {});
    ObsStreamCaptions obs(queue, [](QObject*, const ObsStreamCaptions::Answer& done) { done(std::nullopt); });
    const QMap<QString, QString> codes{{QStringLiteral("English"), QStringLiteral("en")}};
    CaptionRouting routing(lanes, {overlay, relay, transcripts, audience, stage, youtube, obs, codes});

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
    QTemporaryDir dir;
    UiQueue queue;
    RecordingHttpServer endpoint;
    const std::string url = endpoint.base_url() + "/closedcaption?cid=routing";
    Config config(Json{{"pp_enabled", false}, {"youtube_captions_enabled", true}});
    std::vector<std::unique_ptr<CaptionPipeline>> pipelines;
    std::vector<CaptionPipeline*> lanes;
    for (int lane = 0; lane < 2; ++lane) {
        CaptionPipeline::Options options{
            [] { return 1000.0; }, 10min, dir.filePath(QStringLiteral("none.txt")), lane};
        lanes.push_back(
            pipelines.emplace_back(std::make_unique<CaptionPipeline>(queue, config, options)).get());
    }
    OverlayServer overlay;
    CloudRelay relay([] { return QString(); });
    TranscriptWriter transcripts(queue, 2);
    ProPresenterLink audience(queue);
    ProPresenterLink stage(queue);
    YoutubeCaptions::Timings fast;
    fast.pace = 50ms;
    fast.layout_pace = 0.05;
    YoutubeCaptions youtube(
        queue, [&url] { return QString::fromStdString(url); }, fast);
    ObsStreamCaptions obs(queue, [](QObject*, const ObsStreamCaptions::Answer& done) { done(std::nullopt); });
    const QMap<QString, QString> codes{{QStringLiteral("English"), QStringLiteral("en")}};
    CaptionRouting routing(lanes, {overlay, relay, transcripts, audience, stage, youtube, obs, codes});
    ASSERT_TRUE(routing.apply_settings(config));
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

} // namespace
