#pragma once

#include "captions/caption_sink.h"

#include <atomic>

// Hands one language's caption changes to an output that shows one language
// of the run, chosen while it runs (a caption screen, a ProPresenter target):
// every language's pipeline has one of these for the output, and only the
// chosen language's passes its changes on. Whoever changes `chosen` gives
// the output that language's current caption.
class LaneChoiceSink final : public CaptionSink {
public:
    LaneChoiceSink(CaptionSink& output, int lane, const std::atomic<int>& chosen)
        : output_(output)
        , lane_(lane)
        , chosen_(chosen)
    {
    }

    void caption_changed(const QString& text) override
    {
        if (chosen_.load() == lane_)
            output_.caption_changed(text);
    }
    void caption_cleared() override
    {
        if (chosen_.load() == lane_)
            output_.caption_cleared();
    }
    void caption_ended(const QString& text) override
    {
        if (chosen_.load() == lane_)
            output_.caption_ended(text);
    }
    void text_added(const QString& text) override
    {
        if (chosen_.load() == lane_)
            output_.text_added(text);
    }
    void captions_reset() override
    {
        if (chosen_.load() == lane_)
            output_.captions_reset();
    }

private:
    CaptionSink& output_;
    const int lane_;
    const std::atomic<int>& chosen_;
};
