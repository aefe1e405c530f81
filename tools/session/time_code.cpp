#include "time_code.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace time_code {

namespace {

using Complex = std::complex<double>;

constexpr double PI = std::numbers::pi;

// Zero padding of the FFT: two points per FFT bin of the chunk, which
// brings the interpolation's bias well under a millisecond (none: ~1 ms).
constexpr std::size_t PADDING = 2;
// A chunk holding the signal has this share of its FFT energy (above
// 0 Hz) in the main lobe of one peak; a clipped one still about 0.8, one
// astride the wrap about half. Speech or noise spreads it far wider.
constexpr double MIN_PEAK_SHARE = 0.3;

double wrap_into_period(double t)
{
    const double u = std::fmod(t, PERIOD_S);
    return u < 0.0 ? u + PERIOD_S : u;
}

// Hann window times the conjugate sweep around a chunk's middle, for chunks
// of `n` samples at `rate`; kept, since every chunk has the same length.
const std::vector<Complex>& dechirp_window(std::size_t n, int rate)
{
    thread_local std::size_t cached_n = 0;
    thread_local int cached_rate = 0;
    thread_local std::vector<Complex> weights;
    if (cached_n != n || cached_rate != rate) {
        weights.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double tau = (double(i) - double(n) / 2.0) / rate;
            const double window = 0.5 - 0.5 * std::cos(2.0 * PI * double(i) / double(n - 1));
            weights[i] = std::polar(window / 32768.0, -PI * SWEEP_HZ_PER_S * tau * tau);
        }
        cached_n = n;
        cached_rate = rate;
    }
    return weights;
}

// Iterative radix-2 FFT in place; the size is a power of two.
void fft(std::vector<Complex>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const Complex step = std::polar(1.0, -2.0 * PI / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

double frequency_at(double t)
{
    return F0_HZ + SWEEP_HZ_PER_S * wrap_into_period(t);
}

std::vector<char> wav_file(double seconds, int sample_rate)
{
    const auto samples = generate(0.0, std::size_t(std::llround(seconds * sample_rate)), sample_rate);
    const auto data_bytes = std::uint32_t(samples.size() * 2);
    std::vector<char> wav;
    const auto le = [&wav](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(char((v >> (8 * i)) & 0xff));
    };
    const auto text = [&wav](const char* s) { wav.insert(wav.end(), s, s + 4); };
    text("RIFF");
    le(36 + data_bytes, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2); // PCM
    le(1, 2); // mono
    le(std::uint32_t(sample_rate), 4);
    le(std::uint32_t(sample_rate) * 2, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(data_bytes, 4);
    for (const std::int16_t sample : samples)
        le(std::uint16_t(sample), 2);
    return wav;
}

std::vector<std::int16_t> generate(double start_s, std::size_t count, int sample_rate, double gain)
{
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase restarts at each wrap, where it is a whole number of cycles.
        const double u = wrap_into_period(start_s + double(i) / sample_rate);
        const double cycles = F0_HZ * u + SWEEP_HZ_PER_S * u * u / 2.0;
        const double value = gain * AMPLITUDE * 32767.0 * std::sin(2.0 * PI * (cycles - std::floor(cycles)));
        out[i] = std::int16_t(std::clamp(std::lround(value), -32768L, 32767L));
    }
    return out;
}

std::optional<double> moment_of(std::span<const std::int16_t> chunk, int sample_rate)
{
    const std::size_t n = chunk.size();
    if (n < 64 || sample_rate <= 0)
        return std::nullopt;
    double energy = 0.0;
    for (const std::int16_t s : chunk)
        energy += double(s) * s;
    if (std::sqrt(energy / double(n)) / 32768.0 < QUIET_RMS)
        return std::nullopt;

    // Dechirp around the chunk's middle: multiplying by the conjugate of the
    // sweep turns the chirp into a steady tone at the frequency the signal
    // has at the middle, F0 + rate * moment. That holds for any part of the
    // chunk, so a chunk astride the wrap shows a tone for each side, both
    // naming the same moment (a period apart).
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    size *= PADDING;
    std::vector<Complex> bins(size);
    const std::vector<Complex>& weights = dechirp_window(n, sample_rate);
    for (std::size_t i = 0; i < n; ++i)
        bins[i] = weights[i] * double(chunk[i]);
    fft(bins);
    const double fs = sample_rate;

    // The sweep's other half (its negative frequencies) lies below 0 Hz after
    // the dechirp: only bins above 0 Hz hold the tone.
    const double bin_hz = fs / double(size);
    const double half_chunk_s = double(n) / fs / 2.0;
    const auto bin_of
        = [&](double hz) { return std::size_t(std::clamp(hz / bin_hz, 1.0, double(size / 2 - 2))); };
    const std::size_t low = bin_of(F0_HZ - SWEEP_HZ_PER_S * half_chunk_s - 2.0 * bin_hz);
    const std::size_t high = bin_of(F1_HZ + SWEEP_HZ_PER_S * half_chunk_s + 2.0 * bin_hz);
    std::vector<double> power(size / 2);
    double total = 0.0;
    for (std::size_t b = 1; b < size / 2; ++b) {
        power[b] = std::norm(bins[b]);
        total += power[b];
    }
    std::size_t peak = low;
    for (std::size_t b = low; b <= high; ++b) {
        if (power[b] > power[peak])
            peak = b;
    }
    // The Hann window's main lobe: two bins of the chunk either side.
    const std::size_t lobe = 2 * size / n + 1;
    double in_lobe = 0.0;
    for (std::size_t b = peak > lobe ? peak - lobe : 1; b <= std::min(peak + lobe, size / 2 - 1); ++b)
        in_lobe += power[b];
    if (total <= 0.0 || in_lobe / total < MIN_PEAK_SHARE)
        return std::nullopt;

    // Between bins: a parabola through the log power (exact for a Gaussian
    // lobe, close for Hann with this padding).
    const double a = std::log(power[peak - 1] + 1e-300);
    const double b = std::log(power[peak] + 1e-300);
    const double c = std::log(power[peak + 1] + 1e-300);
    const double curve = a - 2.0 * b + c;
    const double offset = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    const double hz = (double(peak) + offset) * bin_hz;
    return wrap_into_period((hz - F0_HZ) / SWEEP_HZ_PER_S);
}

std::optional<CoverageTracker::Span> CoverageTracker::add(
    std::span<const std::int16_t> chunk, double arrival_s, int sample_rate)
{
    return add_moment(moment_of(chunk, sample_rate), double(chunk.size()) / sample_rate, arrival_s);
}

std::optional<CoverageTracker::Span> CoverageTracker::add_moment(
    std::optional<double> moment, double duration_s, double arrival_s)
{
    if (!moment) {
        ++without_signal_;
        return std::nullopt;
    }
    double t = *moment;
    if (edge_) {
        // Where the live edge is now; audio is read as at most
        // REPLAY_REACH_S older than it, or the rest of a period newer.
        const double live = edge_->first + (arrival_s - edge_->second);
        const double newest = live + (PERIOD_S - REPLAY_REACH_S);
        t += std::floor((newest - t) / PERIOD_S) * PERIOD_S;
    }
    heard_.push_back({t - duration_s / 2.0, t + duration_s / 2.0});
    if (!edge_ || t > edge_->first)
        edge_ = std::pair{t, arrival_s};
    return Span{t - duration_s / 2.0, t + duration_s / 2.0};
}

void CoverageTracker::add_span(Span span)
{
    heard_.push_back({span.first, span.second});
}

Coverage CoverageTracker::report() const
{
    Coverage out;
    out.chunks = int(heard_.size());
    out.chunks_without_signal = without_signal_;
    if (heard_.empty())
        return out;
    std::vector<Heard> sorted = heard_;
    std::sort(
        sorted.begin(), sorted.end(), [](const Heard& x, const Heard& y) { return x.start_s < y.start_s; });

    // The union, with gaps below the tolerance closed; what is left are holes.
    out.first_s = sorted.front().start_s;
    double start = sorted.front().start_s;
    double end = sorted.front().end_s;
    for (const Heard& h : sorted) {
        if (h.start_s > end + TOLERANCE_S) {
            out.covered_s += end - start;
            out.holes.emplace_back(end, h.start_s);
            out.hole_s += h.start_s - end;
            start = h.start_s;
        }
        end = std::max(end, h.end_s);
    }
    out.covered_s += end - start;
    out.last_s = end;

    // Double coverage: sweep the chunks' edges, ends before starts at the
    // same point so that chunks that merely touch do not count.
    std::vector<std::pair<double, int>> edges;
    edges.reserve(sorted.size() * 2);
    for (const Heard& h : sorted) {
        edges.emplace_back(h.start_s, +1);
        edges.emplace_back(h.end_s, -1);
    }
    std::sort(edges.begin(), edges.end());
    std::vector<std::pair<double, double>> twice;
    int depth = 0;
    double since = 0.0;
    for (const auto& [at, change] : edges) {
        const int before = depth;
        depth += change;
        if (before < 2 && depth >= 2)
            since = at;
        else if (before >= 2 && depth < 2) {
            // Pieces a few ms apart are one overlap, broken up by estimation noise.
            if (!twice.empty() && since - twice.back().second < TOLERANCE_S)
                twice.back().second = at;
            else
                twice.emplace_back(since, at);
        }
    }
    for (const auto& piece : twice) {
        if (piece.second - piece.first >= TOLERANCE_S) {
            out.overlaps.push_back(piece);
            out.overlap_s += piece.second - piece.first;
        }
    }
    return out;
}

void CoverageTracker::clear()
{
    heard_.clear();
    without_signal_ = 0;
    edge_.reset();
}

namespace {

// The union of a report's chunks: from first to last, without its holes.
std::vector<std::pair<double, double>> pieces(const Coverage& c)
{
    std::vector<std::pair<double, double>> out;
    if (c.chunks == 0)
        return out;
    double from = c.first_s;
    for (const auto& [start, end] : c.holes) {
        out.emplace_back(from, start);
        from = end;
    }
    out.emplace_back(from, c.last_s);
    return out;
}

} // namespace

Gaps uncovered(const Coverage& heard, const Coverage& answered)
{
    Gaps out;
    const auto covers = pieces(answered);
    for (auto [from, to] : pieces(heard)) {
        // Walk the answered pieces across [from, to); what lies between is left.
        for (const auto& [start, end] : covers) {
            if (end <= from || start >= to)
                continue;
            if (start - from >= TOLERANCE_S)
                out.spans.emplace_back(from, start);
            from = std::max(from, end);
        }
        if (to - from >= TOLERANCE_S)
            out.spans.emplace_back(from, to);
    }
    for (const auto& [start, end] : out.spans)
        out.total_s += end - start;
    return out;
}

} // namespace time_code
