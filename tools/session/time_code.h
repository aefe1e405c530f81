#pragma once

// A time-coded test signal for the microphone, and how to read the time back
// out of the audio the application sends.
//
// The signal is a linear chirp in a sawtooth: its frequency rises from F0_HZ
// to F1_HZ over PERIOD_S, then starts again. Any 64 ms chunk of it tells the
// moment (within the period) of its middle from its frequency, whatever the
// gain, so a fake service can tell which stretch of the speaker's time each
// chunk carries: what was lost, what was sent twice.
//
// Why these values:
// - 300..6300 Hz stays inside the passband of every 16 kHz resampler on the
//   way (PulseAudio's and the capture's filters roll off above ~7 kHz), and
//   clear of hum and of any DC or low-cut filtering;
// - 300 Hz/s: an error of 1.5 Hz is 5 ms, and 64 ms of the chirp spans
//   19 Hz, about one FFT bin of a chunk, which dechirping removes anyway;
// - 20 s is longer than any replay of buffered audio (at most ~12 s), so the
//   period can be unwrapped from arrival order and time alone;
// - (F0 + F1) / 2 * P = 66000 cycles per period, a whole number: the phase
//   is continuous at the wrap, only the frequency jumps.
//
// Standard C++ only, so that any test or tool can use it.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace time_code {

inline constexpr double F0_HZ = 300.0;
inline constexpr double F1_HZ = 6300.0;
inline constexpr double PERIOD_S = 20.0;
inline constexpr double SWEEP_HZ_PER_S = (F1_HZ - F0_HZ) / PERIOD_S; // 300
// The application's chunks: 16 kHz mono int16, 1024 samples (64 ms).
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHUNK_SAMPLES = 1024;
// Peak level of the generated signal (0..1 of full scale): the application's
// gain (0.5 to 5) leaves it unclipped. Clipping folds odd harmonics back onto
// the tone near 2.7, 4.0 and 5.3 kHz, where the decoder is off by up to ~13 ms.
inline constexpr double AMPLITUDE = 0.15;
// Below this RMS level (0..1 of full scale) a chunk carries no signal.
inline constexpr double QUIET_RMS = 0.001;
// Gaps and double coverage shorter than this are estimation noise of the
// decoder (a few ms per chunk), not holes or overlaps.
inline constexpr double TOLERANCE_S = 0.02;
// How old replayed audio may be: moments up to this far behind the live edge
// are read as replays, moments up to PERIOD_S - REPLAY_REACH_S ahead of it as
// audio that came early.
inline constexpr double REPLAY_REACH_S = 14.0;

// The signal's frequency at signal time t (any t >= 0; it wraps every period).
double frequency_at(double t);

// `count` samples of the signal from signal time `start_s` at `sample_rate`,
// scaled by `gain` and clamped to int16 (a gain past 1/AMPLITUDE clips).
std::vector<std::int16_t> generate(
    double start_s, std::size_t count, int sample_rate = SAMPLE_RATE, double gain = 1.0);

// `seconds` of the signal from its start as a 16-bit mono PCM WAV file's bytes.
std::vector<char> wav_file(double seconds, int sample_rate);

// The moment within the period, in [0, PERIOD_S), of the middle of `chunk`
// (16 kHz unless `sample_rate` says otherwise); nullopt when the chunk is
// silent, very quiet or holds no chirp of the signal.
std::optional<double> moment_of(std::span<const std::int16_t> chunk, int sample_rate = SAMPLE_RATE);

// What the chunks heard so far cover of the signal's time line.
struct Coverage {
    double covered_s = 0.0; // length of the union of the chunks heard
    double first_s = 0.0; // start of the earliest chunk heard (unwrapped signal time)
    double last_s = 0.0; // end of the latest one
    std::vector<std::pair<double, double>> holes; // [start, end) not heard, between first_s and last_s
    double hole_s = 0.0;
    std::vector<std::pair<double, double>> overlaps; // [start, end) heard more than once
    double overlap_s = 0.0; // seconds heard more than once (each counted once)
    int chunks = 0; // chunks with signal
    int chunks_without_signal = 0;
};

// Follows the chunks of every connection in arrival order, unwraps their
// moments onto one time line and reports the coverage.
class CoverageTracker {
public:
    // A chunk that arrived at `arrival_s` (seconds on any steady clock).
    // Returns the stretch of the time line it was put on (nullopt: no signal).
    using Span = std::pair<double, double>;
    std::optional<Span> add(
        std::span<const std::int16_t> chunk, double arrival_s, int sample_rate = SAMPLE_RATE);
    // The same with the chunk already decoded: its moment within the period
    // (nullopt: no signal) and its length.
    std::optional<Span> add_moment(std::optional<double> moment, double duration_s, double arrival_s);
    // A stretch already placed on the time line (by add() of another tracker).
    void add_span(Span span);
    Coverage report() const;
    void clear();

private:
    struct Heard {
        double start_s;
        double end_s;
    };
    std::vector<Heard> heard_;
    int without_signal_ = 0;
    // The latest moment heard (unwrapped) and when it arrived: the live edge
    // moves on in real time from there.
    std::optional<std::pair<double, double>> edge_;
};

// What `heard` covers that `answered` does not (both reports of one time
// line), in stretches of at least TOLERANCE_S: e.g. audio received but never
// translated.
struct Gaps {
    std::vector<std::pair<double, double>> spans;
    double total_s = 0.0;
};
Gaps uncovered(const Coverage& heard, const Coverage& answered);

} // namespace time_code
