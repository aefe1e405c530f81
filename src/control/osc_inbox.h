#pragma once

#include "control/osc_command.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

// Where OSC commands wait between the receiver's thread and the owner's (the
// UI thread). A sender may put thousands of commands in one packet, or send
// packets as fast as the network carries them; each carried out would be a
// UI-thread call, and each language change a settings write and a restart.
// So the inbox keeps only the newest command of each kind (start/stop,
// clear/show, mute/unmute, language, speaker): it never holds more than five, and a
// flood costs the owner one turn per take. Language changes are also paced:
// one at most every LANGUAGE_INTERVAL, the newest one waiting for its turn.
class OscInbox {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto LANGUAGE_INTERVAL = std::chrono::seconds(1);

    // Any thread: one packet's commands, in their order, put at once so
    // that a take never splits a packet. Whether the owner needs waking for
    // a take: none is due yet since the last one (later puts join the one it
    // is woken for).
    bool put(const std::vector<OscCommand>& commands);

    // The owner. The commands to carry out now, in the order their newest
    // came; a language change stays while its turn is still ahead.
    std::vector<OscCommand> take(Clock::time_point now);
    // The owner. When a language change left waiting is due; none without one.
    std::optional<Clock::time_point> language_due() const;

private:
    static constexpr std::size_t KINDS = 5;

    mutable std::mutex mutex_;
    // guarded by mutex_: at most one command per kind, oldest first
    std::vector<OscCommand> waiting_;
    // guarded by mutex_: when the last language change was taken
    std::optional<Clock::time_point> last_language_;
    bool woken_ = false; // guarded by mutex_: a take is due
};
