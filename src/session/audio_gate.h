#pragma once

#include "settings/settings_keys.h"

// The noise gate and mute rule for one chunk of captured audio. Pure.
inline constexpr double GATE_HOLD_SECONDS = 0.6;

struct GateInput {
    double level = 0.0; // chunk_level of the gained chunk, 0..1
    bool muted = false;
    bool gate_on = false;
    double threshold = settings::GATE_THRESHOLD.rule.fallback;
    double now = 0.0; // wall-clock seconds
};

// True when the chunk goes out as read, false when it is replaced by silence.
// A chunk at or above the threshold holds the gate open for 0.6 s; while
// muted the gate is neither consulted nor moved.
inline bool chunk_passes(const GateInput& in, double& gate_open_until)
{
    if (in.muted)
        return false;
    if (!in.gate_on)
        return true;
    if (in.level >= in.threshold)
        gate_open_until = in.now + GATE_HOLD_SECONDS;
    return in.now < gate_open_until;
}
