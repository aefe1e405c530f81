/*
 * Drives the layout engine from live pipeline calls and a timer, and hands each new screen to a
 * callback. Pipeline calls are queued to the owner's thread, where they become engine events, or
 * pass the caption through when there is no engine. After each event the timer is set for the
 * engine's next due time.
 */
#include "captions/layout_sink.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace captions::layout {

std::optional<Style> screen_style(const QString& layout, int chars)
{
    if (layout != QLatin1String("rollup") && layout != QLatin1String("blocks"))
        return std::nullopt;
    Style style;
    style.lines = 2;
    style.chars = chars;
    style.mode = layout == QLatin1String("rollup") ? Mode::RollUp : Mode::PopOn;
    return clamped(style);
}

std::optional<Style> screen_style(settings::Map settings)
{
    return screen_style(settings::caption_screen_layout(settings), settings::caption_screen_chars(settings));
}

LayoutSink::LayoutSink(Show show, Clock clock, QObject* parent)
    : QObject(parent)
    , show_(std::move(show))
    , clock_(clock ? std::move(clock) : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    })
    , timer_(this)
{
    timer_.setSingleShot(true);
    // Only step() starts the timer, and set_style() stops it before dropping the engine, so a tick
    // finds layout_ set.
    connect(&timer_, &QTimer::timeout, this, [this] { step(event::Tick{clock_()}); });
}

void LayoutSink::set_style(const std::optional<Style>& style)
{
    // Compared after clamping: asking for 300 columns while 200 are in use changes nothing and
    // blanks nothing.
    if (layout_ ? style && layout_->style() == clamped(*style) : !style)
        return;
    timer_.stop();
    layout_.reset();
    if (style)
        layout_.emplace(*style);
    deliver({});
}

void LayoutSink::restart(const QString& caption)
{
    if (layout_) {
        step(event::Clear{clock_()});
        return;
    }
    deliver(caption.isEmpty() ? QStringList{} : QStringList{caption});
}

void LayoutSink::caption_changed(const QString& text)
{
    // layout_ is looked at when the work runs, as it belongs to the owner's thread and may change
    // before then.
    queue([this, text] {
        if (!layout_)
            deliver({text});
    });
}

void LayoutSink::caption_cleared()
{
    queue([this] {
        if (!layout_)
            deliver({});
    });
}

void LayoutSink::caption_ended(const QString&)
{
    queue([this] {
        if (layout_)
            step(event::Silence{clock_()});
    });
}

void LayoutSink::text_added(const QString& text)
{
    queue([this, text] {
        // Stamped when carried out, so event times follow the order of the queue.
        if (layout_)
            step(event::Text{clock_(), text});
    });
}

void LayoutSink::captions_reset()
{
    queue([this] {
        if (layout_)
            step(event::Clear{clock_()});
    });
}

void LayoutSink::queue(std::function<void()> work)
{
    // Queued even from the owner's own thread, so a call cannot overtake earlier ones.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void LayoutSink::step(const Event& event)
{
    const std::vector<Frame> frames = layout_->step(event);
    // A screen shows what stands now; frames that fell due meanwhile are past.
    if (!frames.empty())
        deliver(frames.back().lines);
    timer_.stop();
    if (const std::optional<double> due = layout_->next_due()) {
        // Rounded up so as not to tick just before the frame is due. A tick that is early, or cut
        // short by the 60 s cap, sets the timer again.
        const double wait_ms = std::ceil(std::max(0.0, *due - clock_()) * 1000.0);
        timer_.start(int(std::min(wait_ms, 60'000.0)));
    }
}

void LayoutSink::deliver(const QStringList& lines)
{
    show_({lines, layout_ ? std::optional<Style>(layout_->style()) : std::nullopt});
}

} // namespace captions::layout
