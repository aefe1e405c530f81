#pragma once

#include "captions/caption_sink.h"
#include "captions/layout.h"
#include "settings/settings_keys.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace captions::layout {

// What an output shows: the caption as it came (no style), or the lines the
// layout engine set for the style.
struct Shown {
    QStringList lines;
    std::optional<Style> style;

    bool operator==(const Shown&) const = default;
};

// The operator's choice for the caption screen: "arrive" (as captions
// arrive, no style), "rollup" or "blocks" (two lines of `chars` columns);
// and as the settings say.
std::optional<Style> screen_style(const QString& layout, int chars);
std::optional<Style> screen_style(settings::Map settings);

// The layout engine for one output, on the thread of the object that owns
// it (the UI thread for the caption screen): the caption pipeline's calls
// come from any thread and are carried out there in order; a timer ticks the
// engine when a frame falls due, and `show` gets each new screen. Without a
// style the caption passes through as it changes.
class LayoutSink final : public QObject, public CaptionSink {
public:
    using Show = std::function<void(const Shown&)>;
    using Clock = std::function<double()>; // seconds

    explicit LayoutSink(Show show, Clock clock = {}, QObject* parent = nullptr);

    // Owner thread. The style from now on; a change starts on a blank screen.
    void set_style(const std::optional<Style>& style);
    // Owner thread. Another language was chosen: its `caption` as it stands
    // without a style; a blank screen with one, filled by what comes next.
    void restart(const QString& caption);

    // Any thread, in the pipeline's order.
    void caption_changed(const QString& text) override;
    void caption_cleared() override;
    void caption_ended(const QString& text) override;
    void text_added(const QString& text) override;
    void captions_reset() override;

private:
    void queue(std::function<void()> work);
    void step(const Event& event);
    void deliver(const QStringList& lines);

    Show show_;
    Clock clock_;
    std::optional<Layout> layout_; // owner thread
    QTimer timer_;
};

} // namespace captions::layout
