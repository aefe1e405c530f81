// Caption assembly and the profanity filter on a realistic load: ten minutes
// of English speech (about 1500 words) arriving in fragments of 1 to 20
// characters, filtered with the English list plus 200 user entries (and once
// more with 20,000 further ones), and with a glossary of 500 entries.
// Prints the time per fragment for add_transcript_text (filter and glossary
// included) and per caption step.
#include "base/ui_message.h"
#include "captions/caption_state.h"
#include "captions/censor.h"
#include "captions/glossary.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <random>

namespace {

constexpr int WORDS_IN_TEN_MINUTES = 1500;

QString transcript()
{
    static const QStringList words = {
        QStringLiteral("the"),
        QStringLiteral("and"),
        QStringLiteral("we"),
        QStringLiteral("together"),
        QStringLiteral("today"),
        QStringLiteral("community"),
        QStringLiteral("grateful"),
        QStringLiteral("because"),
        QStringLiteral("everyone"),
        QStringLiteral("remember"),
        QStringLiteral("of"),
        QStringLiteral("is"),
        QStringLiteral("that"),
        QStringLiteral("welcome"),
        QStringLiteral("morning"),
        QStringLiteral("listen"),
        QStringLiteral("story"),
        QStringLiteral("friends"),
        QStringLiteral("family"),
        QStringLiteral("important"),
        QStringLiteral("hope"),
        QStringLiteral("a"),
        QStringLiteral("to"),
        QStringLiteral("in"),
        QStringLiteral("shit"),
        QStringLiteral("really"),
        QStringLiteral("question"),
    };
    std::mt19937 rng(42);
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> sentence(6, 18);
    QString text;
    int left = sentence(rng);
    for (int i = 0; i < WORDS_IN_TEN_MINUTES; ++i) {
        text.append(u' ');
        text.append(words[pick(rng)]);
        if (--left == 0) {
            text.append(i % 3 == 0 ? u'?' : u'.');
            left = sentence(rng);
        } else if (i % 11 == 0) {
            text.append(u',');
        }
    }
    return text;
}

QStringList fragments()
{
    const QString text = transcript();
    std::mt19937 rng(7);
    std::uniform_int_distribution<qsizetype> size(1, 20);
    QStringList out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = std::min(size(rng), text.size() - i);
        out.append(text.sliced(i, n));
        i += n;
    }
    return out;
}

// The English list plus 200 user entries, words and phrases, plus
// `random_words` random ten-letter words and "banana" (a large public word
// list of the user's).
struct Filter {
    explicit Filter(int random_words = 0)
        : censor(dir.filePath(QStringLiteral("blocklist.txt")))
    {
        QFile file(dir.filePath(QStringLiteral("blocklist.txt")));
        if (file.open(QIODevice::WriteOnly)) {
            for (int i = 0; i < 200; ++i)
                file.write(i % 4 == 0 ? QStringLiteral("bad phrase number %1\n").arg(i).toUtf8()
                                      : QStringLiteral("userword%1\n").arg(i).toUtf8());
            std::mt19937 rng(3);
            std::uniform_int_distribution<int> letter(0, 25);
            for (int i = 0; i < random_words; ++i) {
                QByteArray word(10, 'a');
                for (char& c : word)
                    c = static_cast<char>('a' + letter(rng));
                file.write(word + '\n');
            }
            if (random_words > 0)
                file.write("banana\n");
        }
        file.close();
        censor.build_censor(QStringLiteral("English"), true);
    }
    QTemporaryDir dir;
    Censor censor;
};

// `entries` corrections for English: a few words and phrases of the speech,
// the rest names it never says, a fifth of them phrases.
std::shared_ptr<const captions::Glossary> glossary(int entries)
{
    QString file = QStringLiteral("English: the story => The Story\n*: community => Community\n"
                                  "English: friends and family => Friends & Family\n*: hope => Hope\n");
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> letter(0, 25);
    for (int i = 4; i < entries; ++i) {
        QString name(8, u'a');
        for (QChar& c : name)
            c = QChar(u'a' + letter(rng));
        file.append(i % 5 == 0 ? QStringLiteral("English: %1 of the %1 => %1 of %1\n").arg(name)
                               : QStringLiteral("*: %1 => %1!\n").arg(name));
    }
    return captions::make_glossary(
        captions::parse_glossary(file, {QStringLiteral("English")}), QStringLiteral("English"));
}

// Arguments: random words on top of the user's 200 entries; glossary entries.
void BM_add_transcript_text(benchmark::State& state)
{
    const QStringList pieces = fragments();
    Filter filter(static_cast<int>(state.range(0)));
    UiQueue queue;
    double now = 0.0;
    CaptionState captions(queue, filter.censor, [&now] { return now; });
    if (state.range(1) > 0)
        captions.set_glossary(glossary(static_cast<int>(state.range(1))));
    for (auto _ : state) {
        for (const QString& piece : pieces) {
            now += 0.4;
            captions.add_transcript_text(piece);
        }
        // What the UI thread's drain would take; the segment is reset as by
        // a turn end, which keeps it short.
        state.PauseTiming();
        queue.clear();
        captions.end_turn();
        state.ResumeTiming();
    }
    state.counters["fragments"] = static_cast<double>(pieces.size());
    state.counters["per_fragment"] = benchmark::Counter(static_cast<double>(pieces.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_add_transcript_text)
    ->Args({0, 0})
    ->Args({0, 500})
    ->Args({20000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_censor_piece(benchmark::State& state)
{
    Filter filter(static_cast<int>(state.range(0)));
    const QString piece = QStringLiteral("we remember together the story of shit and hope, ");
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.censor.censor(piece));
}
BENCHMARK(BM_censor_piece)->Arg(0)->Arg(20000);

// One caption step after each fragment, timed alone: paging at 80, a push of
// each changed caption, silence breaks at sentence pauses.
void BM_caption_step(benchmark::State& state)
{
    const QStringList pieces = fragments();
    Filter filter;
    UiQueue queue;
    double now = 0.0;
    CaptionState captions(queue, filter.censor, [&now] { return now; });
    const CaptionState::PpSend pp_send = [](const QString& text) { benchmark::DoNotOptimize(text.size()); };
    std::optional<QString> last;
    qsizetype next = 0;
    for (auto _ : state) {
        const QString& piece = pieces[next];
        next = (next + 1) % pieces.size();
        now += piece.endsWith(u'.') ? 3.0 : 0.4;
        captions.add_transcript_text(piece);
        if (next == 0)
            queue.clear();

        const auto start = std::chrono::steady_clock::now();
        last = captions._caption_step(last, 80, true, pp_send);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_caption_step)->UseManualTime()->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
