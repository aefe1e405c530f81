// Captions as a viewer reads them: a talkative run replayed through the real
// caption pipeline (paging at 80, turn ends, silence breaks), then through
// the layout engine in each style. Prints, per style: frames with a line too
// wide or too many lines, words taken back, lines that left the screen in
// less than the minimum while speech went on, the reading rate over every
// 5 s window, and the engine's time per caption change; and the words the
// pipeline's own caption (today's outputs) takes back on the same run.
//
//   layout_bench [minutes=10] [words per second=3]
#include "base/ui_message.h"
#include "captions/caption_pipeline.h"
#include "captions/caption_sink.h"
#include "captions/layout.h"
#include "layout_audit.h"
#include "settings/config.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <variant>
#include <vector>

using namespace captions::layout;

namespace {

// What a sermon in English sounds like, sentence by sentence.
const char* const SENTENCES[] = {
    "Good morning and welcome to all of you who joined us today.",
    "We read together from the book of Ruth, chapter one, verse sixteen.",
    "Where you go I will go, and where you stay I will stay.",
    "These words were spoken by a young widow to her mother-in-law on a dusty road.",
    "She had every reason to turn back, and yet she chose to stay.",
    "Loyalty like this is rare, and it is costly.",
    "Think about the people in your own life who have stayed with you when it was hard.",
    "Perhaps a friend, a parent, a neighbour, or someone in this community.",
    "When the harvest came, the two women went out to the fields to gather what was left.",
    "It was hard work in the heat of the day, but they did it together.",
    "And in that field Ruth met Boaz, who treated her with kindness.",
    "Kindness is not weakness; it is strength that chooses to serve.",
    "So this week, I want to invite each of you to do one small act of loyalty.",
    "Call someone you have not spoken to in a long time.",
    "Sit with someone who is alone at lunch.",
    "Let us pray.",
};

struct Timed {
    double t = 0.0;
    enum class Kind { Chunk, TurnEnd } kind = Kind::Chunk;
    QString text;
};

// The service's transcript of the run: words at `rate` a second in chunks of
// 1 to 20 characters that break anywhere, a short pause after each sentence,
// the turn ending every one to three sentences, and a pause longer than the
// silence break every eight sentences or so.
std::vector<Timed> talkative_run(double minutes, double rate)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> sentence(0, std::size(SENTENCES) - 1);
    std::uniform_int_distribution<int> chunk(1, 20);
    std::uniform_real_distribution<double> jitter(0.7, 1.3);
    std::uniform_real_distribution<double> pause(0.2, 0.8);
    std::uniform_int_distribution<int> turn(1, 3);
    std::uniform_int_distribution<int> long_pause(0, 7);
    std::vector<Timed> out;
    double t = 0.0;
    int until_turn_end = turn(rng);
    while (t < minutes * 60.0) {
        const QString text = u' ' + QString::fromUtf8(SENTENCES[sentence(rng)]);
        // Each character is spoken by the time its word ends.
        std::vector<double> at(std::size_t(text.size()), t);
        double word_end = t;
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype stop = text.indexOf(u' ', start + 1);
            if (stop < 0)
                stop = text.size();
            word_end += jitter(rng) / rate;
            for (qsizetype i = start; i < stop; ++i)
                at[std::size_t(i)] = word_end;
            start = stop;
        }
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype n = std::min<qsizetype>(chunk(rng), text.size() - i);
            out.push_back({at[std::size_t(i + n - 1)], Timed::Kind::Chunk, text.sliced(i, n)});
            i += n;
        }
        t = word_end;
        if (--until_turn_end == 0) {
            out.push_back({t + 0.05, Timed::Kind::TurnEnd, {}});
            until_turn_end = turn(rng);
        }
        t += long_pause(rng) == 0 ? 3.5 : pause(rng);
    }
    return out;
}

// The caption pipeline's calls, with the time they were made.
struct Call {
    double t = 0.0;
    enum class Kind { Changed, Cleared, Ended, Added } kind = Kind::Changed;
    QString text;
};

struct Recorder : CaptionSink {
    void caption_changed(const QString& text) override { calls.push_back({*now, Call::Kind::Changed, text}); }
    void caption_cleared() override { calls.push_back({*now, Call::Kind::Cleared, {}}); }
    void caption_ended(const QString& text) override { calls.push_back({*now, Call::Kind::Ended, text}); }
    void text_added(const QString& text) override { calls.push_back({*now, Call::Kind::Added, text}); }

    const double* now = nullptr;
    std::vector<Call> calls;
};

std::vector<Call> through_pipeline(const std::vector<Timed>& run)
{
    QTemporaryDir dir;
    UiQueue queue;
    const Config config;
    double now = 0.0;
    CaptionPipeline pipeline(queue, config,
        {[&now] { return now; }, std::chrono::hours(1), dir.filePath(QStringLiteral("none.txt"))});
    Recorder recorder;
    recorder.now = &now;
    pipeline.add_sink(&recorder);
    pipeline.start_run();
    double next_step = 0.5;
    for (const Timed& item : run) {
        // The pipeline's timer steps every 0.5 s.
        for (; next_step <= item.t; next_step += 0.5) {
            now = next_step;
            pipeline.step();
        }
        now = item.t;
        if (item.kind == Timed::Kind::Chunk)
            pipeline.on_transcript(item.text);
        else
            pipeline.on_turn_complete();
        queue.clear();
    }
    for (int i = 0; i < 10; ++i, next_step += 0.5) {
        now = next_step;
        pipeline.step();
    }
    return recorder.calls;
}

QStringList words_of(const QString& text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Words the pipeline's own caption takes back: those paging drops and those
// a turn end clears; a silence break ends the caption, which is no retraction.
struct Today {
    int words_shown = 0;
    int paged = 0;
    int turn_ends = 0;
};

Today retracted_today(const std::vector<Call>& calls)
{
    Today today;
    QStringList shown;
    bool ended = false;
    for (const Call& call : calls) {
        switch (call.kind) {
        case Call::Kind::Added:
            break;
        case Call::Kind::Ended:
            ended = true;
            break;
        case Call::Kind::Cleared:
            if (!ended)
                today.turn_ends += int(shown.size());
            shown.clear();
            ended = false;
            break;
        case Call::Kind::Changed: {
            const QStringList now = words_of(call.text);
            // The longest end of what was shown that the new caption begins with.
            qsizetype kept = std::min(shown.size(), now.size());
            for (; kept > 0; --kept) {
                if (shown.mid(shown.size() - kept) == now.mid(0, kept))
                    break;
            }
            today.paged += int(shown.size() - kept);
            today.words_shown += int(now.size() - kept);
            shown = now;
            break;
        }
        }
    }
    return today;
}

struct Result {
    std::vector<Frame> frames;
    double seconds_per_change = 0.0;
    int changes = 0;
};

Result through_layout(const std::vector<Call>& calls, const Style& style)
{
    Result result;
    Layout layout(style);
    std::chrono::steady_clock::duration spent{};
    auto run = [&](const Event& event) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Frame> frames = layout.step(event);
        spent += std::chrono::steady_clock::now() - start;
        result.frames.insert(result.frames.end(), frames.begin(), frames.end());
    };
    auto tick_until = [&](double t) {
        // As an output's timer would: at each time a frame falls due.
        while (const std::optional<double> due = layout.next_due()) {
            if (*due > t)
                break;
            run(event::Tick{*due});
        }
    };
    for (const Call& call : calls) {
        tick_until(call.t);
        if (call.kind == Call::Kind::Added) {
            run(event::Text{call.t, call.text});
            ++result.changes;
        } else if (call.kind == Call::Kind::Ended) {
            run(event::Silence{call.t});
            ++result.changes;
        }
    }
    tick_until(calls.empty() ? 0.0 : calls.back().t + 60.0);
    result.seconds_per_change = std::chrono::duration<double>(spent).count() / std::max(1, result.changes);
    return result;
}

// Columns newly shown by each frame, by time.
std::vector<std::pair<double, int>> shown_columns(const std::vector<Frame>& frames, const Style& style)
{
    std::vector<std::pair<double, int>> out;
    QStringList before;
    for (const Frame& frame : frames) {
        int columns = 0;
        for (const QString& line : frame.lines)
            columns += text_width(line);
        if (style.mode == Mode::RollUp && !frame.lines.isEmpty()) {
            const qsizetype off
                = layout_audit::scrolled(before, frame.lines, style.lines).value_or(before.size());
            for (qsizetype i = off; i < before.size(); ++i)
                columns -= text_width(before[i]);
        }
        out.emplace_back(frame.t, std::max(0, columns));
        before = frame.lines;
    }
    return out;
}

// The highest and the 95th percentile reading rate over 5 s windows (one
// starting every 0.1 s while text is on screen): the columns each frame
// brings are read while it stands, until the next frame.
std::pair<double, double> reading_rate(const std::vector<std::pair<double, int>>& shown)
{
    if (shown.size() < 2)
        return {0, 0};
    const double step = 0.1;
    const double start = shown.front().first;
    std::vector<double> per_step(std::size_t((shown.back().first - start) / step) + 1, 0.0);
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        const double from = shown[i].first;
        const double to = std::max(shown[i + 1].first, from + 1e-3);
        for (double t = from; t < to; t += step) {
            const double slice = std::min(step, to - t);
            const std::size_t at = std::min(per_step.size() - 1, std::size_t((t - start) / step));
            per_step[at] += shown[i].second * slice / (to - from);
        }
    }
    const std::size_t window = std::size_t(5.0 / step);
    std::vector<double> rates;
    double sum = 0;
    for (std::size_t i = 0; i < per_step.size(); ++i) {
        sum += per_step[i];
        if (i >= window)
            sum -= per_step[i - window];
        if (i + 1 >= window && sum > 0)
            rates.push_back(sum / 5.0);
    }
    if (rates.empty())
        return {0, 0};
    std::sort(rates.begin(), rates.end());
    return {rates.back(), rates[std::size_t(0.95 * double(rates.size() - 1))]};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = argc > 2 ? std::atof(argv[2]) : 3.0;
    const std::vector<Timed> run = talkative_run(minutes, rate);
    const std::vector<Call> calls = through_pipeline(run);

    int columns_spoken = 0;
    for (const Call& call : calls)
        columns_spoken += call.kind == Call::Kind::Added ? int(call.text.size()) : 0;
    const Today today = retracted_today(calls);
    std::printf("run: %.1f min at %.1f words/s, %zu transcript chunks, %.1f characters/s spoken\n", minutes,
        rate, run.size(), columns_spoken / (minutes * 60.0));
    std::printf(
        "caption as paged today (80 characters): of %d words shown, %d taken back by paging and %d by "
        "turn ends (%.1f %%)\n\n",
        today.words_shown, today.paged, today.turn_ends,
        100.0 * (today.paged + today.turn_ends) / std::max(1, today.words_shown));

    struct Named {
        const char* name;
        Style style;
    };
    Style roll_up;
    Style pop_on;
    pop_on.mode = Mode::PopOn;
    Style roll_up_608 = roll_up;
    roll_up_608.chars = 32;
    Style pop_on_608 = pop_on;
    pop_on_608.chars = 32;
    const Named styles[] = {{"2 x 42 roll-up", roll_up}, {"2 x 42 pop-on", pop_on},
        {"2 x 32 roll-up", roll_up_608}, {"2 x 32 pop-on", pop_on_608}};
    std::printf("%-15s %7s %6s %6s %9s %11s %9s %9s %10s\n", "style", "frames", "wide", "lines", "retracted",
        "lines <1 s", "max cps", "p95 cps", "us/change");
    // ICU's break iterators are made once per thread, on first use: not per change.
    through_layout(calls, roll_up);
    for (const Named& named : styles) {
        const Result result = through_layout(calls, named.style);
        const layout_audit::Figures figures = layout_audit::audit(result.frames, named.style);
        const auto [max_rate, p95_rate] = reading_rate(shown_columns(result.frames, named.style));
        std::printf("%-15s %7d %6d %6d %9d %5d/%-5d %9.1f %9.1f %10.2f\n", named.name, figures.frames,
            figures.too_wide, figures.too_many_lines, figures.retracted, figures.lines_gone_early,
            figures.lines_gone, max_rate, p95_rate, result.seconds_per_change * 1e6);
    }
    return 0;
}
