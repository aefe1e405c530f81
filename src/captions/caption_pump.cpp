/*
 * Runs one caption step per timer tick and feeds the caption each step returns into the next, so
 * that an unchanged caption is not pushed again.
 */
#include "captions/caption_pump.h"

#include "captions/caption_state.h"

#include <utility>

CaptionPump::CaptionPump(CaptionState& state, const RunFlags& run_flags, long long run_gen,
    CaptionPushTarget target, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , state_(state)
    , run_flags_(run_flags)
    , run_gen_(run_gen)
    , target_(std::move(target))
    , timer_(this)
{
    timer_.setInterval(interval);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &CaptionPump::tick);
}

CaptionPump::~CaptionPump()
{
    timer_.stop();
}

void CaptionPump::start()
{
    // Forgetting the last caption lets the first step after a restart push the current one, even
    // if it equals the one pushed before the stop.
    last_pushed_.reset();
    timer_.start();
}

void CaptionPump::stop()
{
    timer_.stop();
}

void CaptionPump::tick()
{
    // A run that is no longer current ends its pump without a further step.
    if (!run_flags_.is_current(run_gen_)) {
        stop();
        return;
    }
    const int limit = target_.pp_max_chars ? target_.pp_max_chars() : captions::DEFAULT_PP_MAX_CHARS;
    const bool enabled = target_.pp_enabled && target_.pp_enabled();
    last_pushed_ = state_._caption_step(last_pushed_, limit, enabled, target_.pp_send);
}
