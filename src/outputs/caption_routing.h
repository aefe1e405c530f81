#pragma once

#include "captions/caption_sink.h"
#include "outputs/caption_lanes.h"
#include "settings/config.h"

#include <tl/expected.hpp>

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CaptionPipeline;
class CloudRelay;
class ObsStreamCaptions;
class OverlayServer;
class ProPresenterLink;
class SelfHostedRelay;
class TranscriptWriter;
class YoutubeCaptions;

// Which of a run's languages ProPresenter's two targets show (lanes, the
// primary 0). One link serves both while they show one language; the stage
// gets a link of its own when it shows another. A language the run does not
// translate into shows as the primary. Pure.
struct ProPresenterRoute {
    int audience = 0; // the audience Message's (both targets' when not split)
    int stage = 0;
    bool split = false; // the stage is on its own link
    bool operator==(const ProPresenterRoute&) const = default;
};
ProPresenterRoute propresenter_route(const Json& settings, const QStringList& languages);

// Which output shows which language: every language's caption pipeline is
// wired to the sinks of every output here, and nowhere else. An output that
// shows every language has a sink per lane; one that shows a single
// language, chosen while it runs, has a choice sink per lane that passes on
// only the chosen lane's changes. UI thread.
//
// Adding an output: its sink class, and one line here (or, for an output of
// a higher layer, one add_* call where it is made).
class CaptionRouting {
public:
    struct Outputs {
        OverlayServer& overlay; // every language (?lang=)
        CloudRelay& relay; // the primary only: its protocol has one caption
        TranscriptWriter& transcripts; // every language, a file each
        ProPresenterLink& propresenter; // the audience Message, and the stage while not split
        ProPresenterLink& propresenter_stage; // the stage while split
        YoutubeCaptions& youtube; // the language youtube_captions_language names
        ObsStreamCaptions& obs_captions; // the chosen language (obs_captions_language)
        SelfHostedRelay& self_relay; // every language, while a run is on and it is enabled
        // A language's name → the service's translation code, which the web
        // outputs name it by.
        const QMap<QString, QString>& language_codes;
    };

    // `lanes`: every language's pipeline, the primary first. Everything must
    // outlive the routing, the pipelines too (they hold its sinks).
    CaptionRouting(std::vector<CaptionPipeline*> lanes, Outputs outputs);
    ~CaptionRouting();
    CaptionRouting(const CaptionRouting&) = delete;
    CaptionRouting& operator=(const CaptionRouting&) = delete;

    // An output of every language: `sink_of(lane)` for each lane.
    void add_every_language(const std::function<CaptionSink&(int lane)>& sink_of);
    // An output of one language: the lane `chosen` names. Whoever changes
    // `chosen` gives the output that language's current caption.
    void add_chosen_language(CaptionSink& output, const std::atomic<int>& chosen);

    // The servers and links as the settings say (at start-up and after the
    // settings dialog); what could not start comes back for the status line.
    tl::expected<void, QString> apply_settings(const Config& config);
    // A run starts into `languages` (the primary first): every output is given
    // the language or languages it shows; transcripts start when kept.
    void start_run(const Json& settings, const QStringList& languages);
    // The run has ended: transcripts close, the phones' voice streams end.
    void end_run();
    // Without a run: the web outputs name the saved primary language.
    void show_primary(const QString& language);

    CaptionPipeline& lane(int lane) const { return *lanes_.at(std::size_t(lane)); }
    int lanes() const { return int(lanes_.size()); }

private:
    std::vector<CaptionLanguage> caption_languages(const QStringList& names) const;
    void start_self_relay(const Json& settings, const QStringList& languages);

    std::vector<CaptionPipeline*> lanes_;
    Outputs outputs_;
    std::vector<std::unique_ptr<CaptionSink>> choice_sinks_;
    std::atomic<int> audience_lane_{0};
    std::atomic<int> stage_lane_{0};
    std::atomic<int> youtube_lane_{0};
    std::atomic<int> obs_lane_{0};
    bool split_ = false;
};
