#include "captions/caption_pipeline.h"

#include "captions/caption_sink.h"
#include "settings/config.h"
#include "settings/settings_keys.h"

#include <utility>

CaptionPipeline::CaptionPipeline(UiQueue& text_queue, const Config& config, QObject* parent)
    : CaptionPipeline(text_queue, config, Options{}, parent)
{
}

CaptionPipeline::CaptionPipeline(UiQueue& text_queue, const Config& config, Options options, QObject* parent)
    : QObject(parent)
    , config_(config)
    , censor_(std::move(options.blocklist_path))
    , state_(text_queue, censor_, std::move(options.clock), options.lane)
    , timer_(this)
{
    timer_.setInterval(options.step_interval);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &CaptionPipeline::step);
}

CaptionPipeline::~CaptionPipeline() = default;

void CaptionPipeline::add_sink(CaptionSink* sink)
{
    std::lock_guard lock(publish_mutex_);
    sinks_.push_back(sink);
}

void CaptionPipeline::on_transcript(const QString& text)
{
    state_.add_transcript_text(text);
    // Paging at once: no output ever sees a caption longer than the limit.
    step();
}

void CaptionPipeline::on_turn_complete()
{
    state_.end_turn();
    publish();
}

void CaptionPipeline::start_run()
{
    state_.reset_for_run();
    reset_sinks();
    publish();
    timer_.start();
}

void CaptionPipeline::end_run()
{
    timer_.stop();
}

bool CaptionPipeline::toggle_hidden()
{
    const bool hidden = state_.toggle_hidden();
    reset_sinks();
    publish();
    return hidden;
}

void CaptionPipeline::step()
{
    // The step offers the caption as it stands after paging, or as it stood
    // at a silence break, which has emptied the reported one by then.
    std::optional<QString> offered;
    state_._caption_step(std::nullopt, settings::pp_max_chars(config_), true,
        [&offered](const QString& seg) { offered = seg; });
    publish(offered);
}

void CaptionPipeline::reset_sinks()
{
    std::lock_guard lock(publish_mutex_);
    for (CaptionSink* sink : sinks_)
        sink->captions_reset();
}

void CaptionPipeline::publish(const std::optional<QString>& offered)
{
    std::lock_guard lock(publish_mutex_);
    // Read under the lock: of two threads publishing at once, the later one
    // sees the newer caption, and each change is told once.
    if (const QString added = state_.take_added(); !added.isEmpty()) {
        for (CaptionSink* sink : sinks_)
            sink->text_added(added);
    }
    QString caption = state_.reported_caption();
    if (offered && caption.isEmpty()) {
        for (CaptionSink* sink : sinks_)
            sink->caption_ended(*offered);
    }
    if (caption == published_)
        return;
    published_ = std::move(caption);
    for (CaptionSink* sink : sinks_) {
        if (published_.isEmpty())
            sink->caption_cleared();
        else
            sink->caption_changed(published_);
    }
}
