/*
 * Folds bursts of commands into at most one per kind and releases them in batches. put() replaces
 * and appends, take() empties the list except for a language change that comes too early, and
 * language_due() tells when to take that one. All three work on the same state and hold the mutex
 * throughout.
 */
#include "control/osc_inbox.h"

#include <algorithm>
#include <utility>

namespace {

using control_api::Action;

// Commands of one kind undo or replace each other: only the newest counts.
int kind(Action action)
{
    switch (action) {
    case Action::Start:
    case Action::Stop:
        return 0;
    case Action::Clear:
    case Action::Show:
        return 1;
    case Action::Mute:
    case Action::Unmute:
    case Action::ToggleMute:
        return 2;
    case Action::Language:
        return 3;
    case Action::Speaker:
        return 4;
    }
    return 0;
}

} // namespace

bool OscInbox::put(const std::vector<OscCommand>& commands)
{
    std::lock_guard lock(mutex_);
    for (const OscCommand& command : commands) {
        // Erasing before appending moves the kind to the back: Start, Mute, Stop leaves Mute,
        // Stop.
        std::erase_if(
            waiting_, [&](const OscCommand& held) { return kind(held.action) == kind(command.action); });
        waiting_.push_back(command);
    }
    return !std::exchange(woken_, true);
}

std::vector<OscCommand> OscInbox::take(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Cleared under the lock that empties the list, so a put after this take asks for a new
    // wake-up.
    woken_ = false;
    // A change taken at 10.0 s holds the next back until 11.0 s.
    const bool language_waits = last_language_ && now < *last_language_ + LANGUAGE_INTERVAL;
    std::vector<OscCommand> due;
    std::vector<OscCommand> kept;
    due.reserve(KINDS);
    for (OscCommand& command : waiting_) {
        if (command.action == Action::Language) {
            if (language_waits) {
                kept.push_back(std::move(command));
                continue;
            }
            last_language_ = now;
        }
        due.push_back(std::move(command));
    }
    waiting_ = std::move(kept);
    return due;
}

std::optional<OscInbox::Clock::time_point> OscInbox::language_due() const
{
    std::lock_guard lock(mutex_);
    const bool waiting = std::any_of(
        waiting_.begin(), waiting_.end(), [](const OscCommand& c) { return c.action == Action::Language; });
    if (!waiting)
        return std::nullopt;
    // Without an earlier change the clock's epoch stands for "at once".
    return last_language_ ? *last_language_ + LANGUAGE_INTERVAL : Clock::time_point{};
}
