#include "outputs/caption_routing.h"

#include "base/clear_text_rule.h"
#include "captions/caption_pipeline.h"
#include "captions/lane_choice_sink.h"
#include "outputs/cloud_relay.h"
#include "outputs/obs_stream_captions.h"
#include "outputs/outputs_log.h"
#include "outputs/overlay_server.h"
#include "outputs/propresenter_link.h"
#include "outputs/self_hosted_relay.h"
#include "outputs/transcript_writer.h"
#include "outputs/youtube_captions.h"
#include "settings/settings_keys.h"

#include <QUrl>

#include <algorithm>

ProPresenterRoute propresenter_route(const Json& settings, const QStringList& languages)
{
    const auto lane_of
        = [&languages](const QString& name) { return std::max(0, int(languages.indexOf(name))); };
    const int audience = lane_of(settings::pp_audience_language(settings));
    const int stage = lane_of(settings::pp_stage_language(settings));
    const bool split = audience != stage && settings::pp_enabled(settings);
    return {split ? audience : stage, stage, split};
}

CaptionRouting::CaptionRouting(std::vector<CaptionPipeline*> lanes, Outputs outputs)
    : lanes_(std::move(lanes))
    , outputs_(outputs)
{
    lane(0).add_sink(&outputs_.relay);
    add_every_language(
        [this](int lane) -> CaptionSink& { return outputs_.overlay.lane_sink(std::size_t(lane)); });
    add_every_language([this](int lane) -> CaptionSink& { return outputs_.transcripts.lane_sink(lane); });
    add_every_language([this](int lane) -> CaptionSink& { return outputs_.self_relay.lane_sink(lane); });
    add_chosen_language(outputs_.propresenter, audience_lane_);
    add_chosen_language(outputs_.propresenter_stage, stage_lane_);
    add_chosen_language(outputs_.youtube, youtube_lane_);
    add_chosen_language(outputs_.obs_captions, obs_lane_);
}

CaptionRouting::~CaptionRouting() = default;

void CaptionRouting::add_every_language(const std::function<CaptionSink&(int lane)>& sink_of)
{
    for (int i = 0; i < lanes(); ++i)
        lane(i).add_sink(&sink_of(i));
}

void CaptionRouting::add_chosen_language(CaptionSink& output, const std::atomic<int>& chosen)
{
    for (int i = 0; i < lanes(); ++i) {
        auto& sink = choice_sinks_.emplace_back(std::make_unique<LaneChoiceSink>(output, i, chosen));
        lane(i).add_sink(sink.get());
    }
}

tl::expected<void, QString> CaptionRouting::apply_settings(const Config& config)
{
    outputs_.relay.restart_cloud_overlay(config);
    outputs_.youtube.apply_settings(config);
    if (!settings::self_relay_enabled(config))
        outputs_.self_relay.stop();
    outputs_.obs_captions.setup(*config.snapshot());
    return outputs_.overlay.restart_obs_server(config);
}

std::vector<CaptionLanguage> CaptionRouting::caption_languages(const QStringList& names) const
{
    std::vector<CaptionLanguage> languages;
    for (const QString& name : names)
        languages.push_back({outputs_.language_codes.value(name), name});
    return languages;
}

void CaptionRouting::end_run()
{
    outputs_.transcripts.end_run();
    outputs_.overlay.set_voice_live(false);
    outputs_.self_relay.stop();
}

void CaptionRouting::show_primary(const QString& language)
{
    outputs_.overlay.set_languages(caption_languages({language}));
}

void CaptionRouting::start_run(const Json& settings, const QStringList& languages)
{
    outputs_.overlay.set_languages(caption_languages(languages));
    outputs_.overlay.set_voice_live(true);
    if (settings::transcripts_enabled(settings))
        outputs_.transcripts.start_run(settings::transcripts_folder(settings), languages);
    else
        outputs_.transcripts.end_run();
    const ProPresenterRoute route = propresenter_route(settings, languages);
    if (route.split || split_) {
        outputs_.propresenter.setup_propresenter(settings, PpTargets{!route.split, true});
        outputs_.propresenter_stage.setup_propresenter(settings, PpTargets{route.split, false});
    }
    split_ = route.split;
    audience_lane_ = route.audience;
    stage_lane_ = route.stage;
    youtube_lane_ = std::max(0, int(languages.indexOf(settings::youtube_captions_language(settings))));
    obs_lane_ = std::max(0, int(languages.indexOf(settings::obs_captions_language(settings))));
    start_self_relay(settings, languages);
}

void CaptionRouting::start_self_relay(const Json& settings, const QStringList& languages)
{
    outputs_.self_relay.stop();
    if (!settings::self_relay_enabled(settings))
        return;
    QString address = settings::self_relay_address(settings);
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    // The publish token goes along with every request.
    if (!credential_may_travel_to(QUrl(address), QLatin1StringView("https"), QLatin1StringView("http"))) {
        qCDebug(outputs_log)
            << "self-hosted relay address refused: neither https nor plain http to this machine";
        return;
    }
    const QString event = settings::self_relay_event(settings);
    if (event.isEmpty()) {
        qCDebug(outputs_log) << "self-hosted relay has no event";
        return;
    }
    std::vector<QString> codes;
    for (const QString& name : languages)
        codes.push_back(outputs_.language_codes.value(name));
    // The token is read on the publisher's own thread.
    outputs_.self_relay.start(SelfHostedRelay::Target{address, event, QString()}, std::move(codes));
}
