#include "session/chunk_preparation.h"

#include "audio/audio_level.h"
#include "session/audio_gate.h"

tl::expected<PreparedChunk, QString> prepare_chunk(QByteArray raw, double gain, bool muted,
    const Config& config, double now, std::atomic<double>& gate_open_until)
{
    PreparedChunk out;
    out.pcm = apply_gain(std::move(raw), gain);
    out.level = chunk_level(out.pcm);

    GateInput in;
    in.level = out.level;
    in.muted = muted;
    in.now = now;
    if (!muted) {
        in.gate_on = settings::boolean(config.get("noise_gate"), false);
        if (in.gate_on) {
            const auto threshold = config.get("gate_threshold");
            if (threshold) {
                const auto number = settings::number(threshold);
                if (!number)
                    return tl::unexpected(QStringLiteral("gate_threshold is not a number"));
                in.threshold = *number;
            }
        }
    }
    double until = gate_open_until.load();
    const bool passes = chunk_passes(in, until);
    gate_open_until.store(until);
    if (!passes) {
        out.suppressed = true;
        out.pcm.fill('\0');
    }
    return out;
}
