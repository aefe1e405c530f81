#include "audio/audio_level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
// The RMS at which the meter reaches full scale (about -12.2 dBFS).
constexpr double FULL_SCALE_RMS = 8000.0;
// Gains this close to 1.0 are not worth a pass over the samples.
constexpr double UNITY_TOLERANCE = 0.01;
} // namespace

double chunk_level(QByteArrayView data)
{
    if (data.isEmpty() || data.size() % 2 != 0)
        return 0.0;
    const qsizetype count = data.size() / 2;
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i) {
        // memcpy keeps the read legal whatever the buffer's alignment.
        std::int16_t sample;
        std::memcpy(&sample, data.data() + i * 2, sizeof sample);
        sum += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    return std::min(1.0, std::sqrt(rms / FULL_SCALE_RMS));
}

QByteArray apply_gain(QByteArray data, double gain, bool* clipped)
{
    if (clipped)
        *clipped = false;
    if (gain == 0.0 || !std::isfinite(gain) || std::abs(gain - 1.0) < UNITY_TOLERANCE || data.size() % 2 != 0)
        return data;
    const qsizetype count = data.size() / 2;
    char* bytes = data.data(); // detaches once if shared
    for (qsizetype i = 0; i < count; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, bytes + i * 2, sizeof sample);
        const double scaled = std::trunc(sample * gain);
        const double kept = std::clamp(scaled, -32768.0, 32767.0);
        if (clipped && kept != scaled)
            *clipped = true;
        const auto out = static_cast<std::int16_t>(kept);
        std::memcpy(bytes + i * 2, &out, sizeof out);
    }
    return data;
}
