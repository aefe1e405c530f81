// Cost of the per-chunk work of the idle meter and the audio sender: gain and
// level on one 1024-sample chunk (64 ms of audio).
#include "audio/audio_level.h"
#include "audio/capture_format.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

QByteArray speech_like_chunk()
{
    QByteArray chunk(CHUNK_BYTES, Qt::Uninitialized);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        const auto sample
            = static_cast<std::int16_t>(4000.0 * std::sin(i * 0.07) + 1500.0 * std::sin(i * 0.31));
        std::memcpy(chunk.data() + i * 2, &sample, 2);
    }
    return chunk;
}

void BM_GainAndLevel(benchmark::State& state)
{
    const QByteArray chunk = speech_like_chunk();
    const double gain = static_cast<double>(state.range(0)) / 10.0;
    for (auto _ : state) {
        const double level = chunk_level(apply_gain(chunk, gain));
        benchmark::DoNotOptimize(level);
    }
}
// Gain 1.0 skips the scaling pass; 2.5 scales every sample.
BENCHMARK(BM_GainAndLevel)->Arg(10)->Arg(25)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
