#pragma once

#include "base/clock.h"
#include "base/ui_message.h"
#include "captions/caption_constants.h"
#include "captions/caption_state.h"
#include "captions/censor.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CaptionSink;
class Config;

// The path of a caption from the service's transcript to every output: the
// caption state, the filter, the paging step and its timer. Every change of
// the reported caption is pushed to the sinks the moment it happens; the
// timer is only for what time alone changes (the silence break).
//
// Lives on the UI thread, which owns its timer. The transcript calls come
// from the session thread; Clear/Show and the run calls from the UI thread.
class CaptionPipeline : public QObject {
    Q_OBJECT
public:
    struct Options {
        WallClock clock = wall_seconds;
        std::chrono::milliseconds step_interval = captions::CAPTION_PUMP_INTERVAL;
        QString blocklist_path; // empty: the file in the home directory
        int lane = 0; // the language of a run it follows: 0 the primary
    };

    // `text_queue` gets the filtered text for the main window; `config`
    // gives the paging limit at each step. Both must outlive the pipeline.
    CaptionPipeline(UiQueue& text_queue, const Config& config, Options options, QObject* parent = nullptr);
    CaptionPipeline(UiQueue& text_queue, const Config& config, QObject* parent = nullptr);
    ~CaptionPipeline() override;

    // UI thread, before the first run: `sink` hears of every change from
    // then on and must outlive the pipeline.
    void add_sink(CaptionSink* sink);

    // Session thread: a piece of output transcription; the end of a turn.
    void on_transcript(const QString& text);
    void on_turn_complete();

    // UI thread. A run starts: the segment and the held word empty, the
    // step timer runs until end_run.
    void start_run();
    void end_run();
    // UI thread. Clear/Show: returns whether captions are now hidden.
    bool toggle_hidden();

    // Any thread: the glossary of this pipeline's language from the next
    // words on (null: none).
    void set_glossary(std::shared_ptr<const captions::Glossary> glossary)
    {
        state_.set_glossary(std::move(glossary));
    }

    // Any thread.
    QString reported_caption() const { return state_.reported_caption(); }
    bool captions_hidden() const { return state_.captions_hidden(); }
    Censor& censor() { return censor_; }
    CaptionState& state() { return state_; }
    bool stepping() const { return timer_.isActive(); }

    // One caption step (paging, silence break) and the push of its result.
    // Any thread; the timer calls it on the UI thread.
    void step();

private:
    // Tells the sinks when the reported caption differs from the last one
    // they heard of. Serialised, so that sinks hear the changes in order.
    void publish(const std::optional<QString>& offered = std::nullopt);
    // Tells the sinks that nothing is to be on screen (Clear/Show, a new run).
    void reset_sinks();

    const Config& config_;
    Censor censor_;
    CaptionState state_;
    QTimer timer_;

    std::mutex publish_mutex_;
    std::vector<CaptionSink*> sinks_;
    QString published_; // guarded by publish_mutex_
};
