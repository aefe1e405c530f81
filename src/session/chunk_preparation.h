#pragma once

#include "settings/config.h"

#include <tl/expected.hpp>

#include <QByteArray>

#include <atomic>

// One captured chunk made ready for sending: the gained audio, or silence of
// the same length while muted or while the noise gate is closed.
struct PreparedChunk {
    QByteArray pcm;
    double level = 0.0; // of the gained chunk, for the level meter
    bool clipped = false; // the gain pushed a sample past full scale
    bool suppressed = false;
};

// Applies gain, measures the level, and applies mute and the noise gate
// (`noise_gate` and `gate_threshold` read from `config` for this chunk).
// `gate_open_until` persists across connections and runs. Fails when
// gate_threshold is no number. Any thread.
tl::expected<PreparedChunk, QString> prepare_chunk(QByteArray raw, double gain, bool muted,
    const Config& config, double now, std::atomic<double>& gate_open_until);
