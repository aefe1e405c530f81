#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

// Small helpers to build and read 16-bit PCM in tests.
namespace pcm {

inline QByteArray from_samples(const std::vector<std::int16_t>& samples)
{
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), '\0');
    std::memcpy(bytes.data(), samples.data(), samples.size() * 2);
    return bytes;
}

inline std::vector<std::int16_t> to_samples(const QByteArray& bytes)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// `count` samples of a square wave of amplitude `rms` (its RMS is exactly
// that amplitude).
inline QByteArray square(int count, std::int16_t rms)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)] = (i % 2 == 0) ? rms : static_cast<std::int16_t>(-rms);
    return from_samples(samples);
}

// A sine tone of `frequency` Hz, `seconds` long, at `rate` Hz.
inline QByteArray tone(double frequency, double seconds, int rate, double amplitude = 8000.0)
{
    const int count = static_cast<int>(seconds * rate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<std::size_t>(i)]
            = static_cast<std::int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return from_samples(samples);
}

} // namespace pcm
