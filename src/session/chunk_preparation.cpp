/*
 * Applies gain, measures the result, then decides between sound and silence. The gate thus judges
 * the level after gain, and a suppressed chunk still reports its level and clipping.
 */
#include "session/chunk_preparation.h"

#include "audio/audio_level.h"
#include "session/audio_gate.h"
#include "settings/settings_keys.h"

tl::expected<PreparedChunk, QString> prepare_chunk(QByteArray raw, double gain, bool muted,
    const Config& config, double now, std::atomic<double>& gate_open_until)
{
    PreparedChunk out;
    out.pcm = apply_gain(std::move(raw), gain, &out.clipped);
    out.level = chunk_level(out.pcm);

    GateInput in;
    in.level = out.level;
    in.muted = muted;
    in.now = now;
    // While muted the gate settings are not read, so a bad threshold fails no muted chunk.
    if (!muted) {
        in.gate_on = settings::noise_gate(config);
        if (in.gate_on) {
            const auto threshold = settings::gate_threshold(config);
            if (!threshold)
                return tl::unexpected(QStringLiteral("gate_threshold is not a number"));
            in.threshold = *threshold;
        }
    }
    // A loud chunk at 10.0 stores about 10.6; a quiet one at 10.5 still passes, one at 10.7 is
    // silenced.
    double until = gate_open_until.load();
    const bool passes = chunk_passes(in, until);
    gate_open_until.store(until);
    if (!passes) {
        out.suppressed = true;
        out.pcm.fill('\0');
    }
    return out;
}
