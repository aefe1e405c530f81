// Which output hears which language, over real pipelines and outputs (the
// servers and links stay off).
#include "captions/caption_pipeline.h"
#include "outputs/caption_routing.h"
#include "outputs/cloud_relay.h"
#include "outputs/obs_stream_captions.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/transcript_writer.h"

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
    ObsStreamCaptions obs(queue, [](QObject*, const ObsStreamCaptions::Answer& done) { done(std::nullopt); });
    const QMap<QString, QString> codes{{QStringLiteral("English"), QStringLiteral("en")}};
    CaptionRouting routing(lanes, {overlay, relay, transcripts, audience, stage, obs, codes});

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

} // namespace
