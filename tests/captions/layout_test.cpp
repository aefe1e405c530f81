#include "captions/layout.h"
#include "captions/layout_sink.h"
#include "captions/line_breaking.h"
#include "layout_audit.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <vector>

namespace captions::layout {
// Readable failures.
void PrintTo(const Frame& frame, std::ostream* os)
{
    *os << frame.t << " [" << frame.lines.join(QStringLiteral(" | ")).toStdString() << "]";
}
} // namespace captions::layout

using namespace captions::layout;

namespace {

QStringList texts(const std::vector<Piece>& pieces)
{
    QStringList out;
    for (const Piece& piece : pieces)
        out.append(piece.space_before ? u' ' + piece.text : piece.text);
    return out;
}

std::vector<Piece> pieces_of(const QString& text, int max_width = 1000)
{
    PieceCutter cutter(max_width);
    std::vector<Piece> out;
    cutter.add(text, out);
    cutter.flush(out);
    return out;
}

// Words fed one by one, `gap` seconds apart, each with the space after it
// (as the caption pipeline lets words go), then ticks to `until`.
std::vector<Frame> speak(Layout& layout, const QStringList& words, double gap, double until, double t0 = 0.0)
{
    std::vector<Frame> frames;
    auto keep = [&frames](std::vector<Frame> more) { frames.insert(frames.end(), more.begin(), more.end()); };
    double t = t0;
    for (const QString& word : words) {
        keep(layout.step(event::Text{t, word + u' '}));
        t += gap;
    }
    for (double at = t0; at <= until; at += 0.05)
        keep(layout.step(event::Tick{at}));
    return frames;
}

QStringList utf8_list(const std::vector<const char*>& texts)
{
    QStringList out;
    for (const char* text : texts)
        out.append(QString::fromUtf8(text));
    return out;
}

QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(LineBreaking, WidthCountsGraphemeClustersAndWideCharactersTwice)
{
    struct Row {
        const char* text;
        int width;
    };
    const std::vector<Row> rows = {
        {"word", 4},
        {"e\u0301te\u0301", 3}, // combining accents join their letters
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1}, // thumbs up with a skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
            1}, // a family: one emoji
        {"日本語", 6},
        {"ＡＢ", 4}, // full-width Latin
        {"かな", 4},
        {"สวัสดี", 4}, // Thai vowels and tone marks sit on their consonants
        {"नमस्ते", 3},
        {"Привет", 6},
        {"שלום", 4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(text_width(QString::fromUtf8(row.text)), row.width) << row.text;
}

TEST(LineBreaking, PiecesBreakWhereTheScriptAllows)
{
    struct Row {
        std::vector<const char*> parts;
        int max_width;
        std::vector<const char*> pieces; // a leading space: whitespace stood before
    };
    const std::vector<Row> rows = {
        // Parts that end inside a word wait for the rest of it.
        {{" Good", " morn", "ing and", " wel", "come. "}, 40, {" Good", " morning", " and", " welcome."}},
        // A part ending in punctuation is complete; the word goes on without a space.
        {{"I don'", "t know"}, 40, {"I", " don'", "t", " know"}},
        {{"state-of-the-art "}, 40, {"state-", "of-", "the-", "art"}},
        // No spaces: between characters, punctuation kept with the one before.
        {{"我们今天在这里。"}, 40, {"我", "们", "今", "天", "在", "这", "里。"}},
        {{"今日はいい天気です。"}, 40, {"今", "日", "は", "い", "い", "天", "気", "で", "す。"}},
        // Thai by its dictionary, at word boundaries.
        {{"สวัสดีครับ ทุกคน"}, 40, {"สวัสดี", "ครับ", " ทุก", "คน"}},
        // Words wider than a line are cut between clusters.
        {{"Donaudampfschifffahrtsgesellschaft"}, 15, {"Donaudampfschif", "ffahrtsgesellsc", "haft"}},
        {{"e\u0301e\u0301e\u0301e\u0301 ok"}, 3, {"e\u0301e\u0301e\u0301", "e\u0301", " ok"}},
        {{"日本語日本語"}, 5, {"日", "本", "語", "日", "本", "語"}},
    };
    for (const Row& row : rows) {
        PieceCutter cutter(row.max_width);
        std::vector<Piece> out;
        for (const char* part : row.parts)
            cutter.add(QString::fromUtf8(part), out);
        cutter.flush(out);
        EXPECT_EQ(texts(out), utf8_list(row.pieces)) << row.parts.front();
        for (const Piece& piece : out)
            EXPECT_LE(piece.width, row.max_width) << piece.text.toStdString();
    }
}

TEST(LineBreaking, BlocksBreakAtSentencesClausesAndLinkWordsWithEvenLines)
{
    struct Row {
        const char* text;
        int lines;
        int chars;
        std::vector<const char*> expected; // empty: does not fit
    };
    const std::vector<Row> rows = {
        {"Good morning and welcome.", 2, 42, {"Good morning and welcome."}},
        {"Good morning and welcome to all of you who joined us today.", 2, 42,
            {"Good morning and welcome to all", "of you who joined us today."}},
        {"We read from Ruth. Chapter one tells of her loyalty.", 2, 42,
            {"We read from Ruth.", "Chapter one tells of her loyalty."}},
        {"When the harvest came, everyone in the village went out", 2, 42,
            {"When the harvest came,", "everyone in the village went out"}},
        {"one two three four five six seven eight nine ten eleven", 3, 20,
            {"one two three four", "five six seven eight", "nine ten eleven"}},
        {"one two three four five six seven eight nine ten eleven twelve thirteen", 2, 20, {}},
        {"我们今天在这里一起读书。", 2, 16, {"我们今天在这", "里一起读书。"}},
    };
    for (const Row& row : rows) {
        const std::optional<QStringList> lines
            = balance_lines(pieces_of(QString::fromUtf8(row.text)), row.lines, row.chars);
        if (row.expected.empty()) {
            EXPECT_FALSE(lines) << row.text;
            continue;
        }
        ASSERT_TRUE(lines) << row.text;
        EXPECT_EQ(*lines, utf8_list(row.expected)) << row.text;
    }
}

TEST(Layout, RollUpAddsWordsAtTheBottomAndScrollsWholeLines)
{
    Style style;
    style.chars = 20;
    style.chars_per_second = 1000; // no reading-rate hold here
    Layout layout(style);
    const std::vector<Frame> frames
        = speak(layout, words("one two three four five six seven eight nine ten eleven twelve"), 0.5, 6.0);

    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), (Frame{0.0, {QStringLiteral("one")}}));
    EXPECT_EQ(
        frames.back().lines, (QStringList{QStringLiteral("nine ten eleven"), QStringLiteral("twelve")}));
    const layout_audit::Figures figures = layout_audit::audit(frames, style);
    EXPECT_EQ(figures.too_wide, 0);
    EXPECT_EQ(figures.too_many_lines, 0);
    EXPECT_EQ(figures.retracted, 0);
    EXPECT_EQ(figures.lines_gone, 2); // "one two three four", "five six seven eight"
    EXPECT_EQ(figures.lines_gone_early, 0);
}

TEST(Layout, RollUpStartsALineEarlyAtASentenceEndOrBeforeALinkWord)
{
    Style style;
    style.chars = 30;
    style.chars_per_second = 1000;
    Layout layout(style);
    const std::vector<Frame> frames
        = speak(layout, words("We read from Ruth. Her words to Naomi are famous"), 0.3, 5.0);
    EXPECT_EQ(frames.back().lines,
        (QStringList{QStringLiteral("We read from Ruth."), QStringLiteral("Her words to Naomi are famous")}));

    Layout link(style);
    const std::vector<Frame> linked
        = speak(link, words("The people of the village walked and sang together"), 0.3, 5.0);
    EXPECT_EQ(linked.back().lines,
        (QStringList{
            QStringLiteral("The people of the village"), QStringLiteral("walked and sang together")}));
}

TEST(Layout, ReadingRateSpreadsABurstButFallsNoFurtherBehindThanAllowed)
{
    Style style;
    style.chars = 42;
    style.chars_per_second = 10;
    style.max_delay_seconds = 2.0;
    Layout layout(style);
    // Forty columns at once: at 10 a second they would take 4 s.
    std::vector<Frame> frames
        = layout.step(event::Text{10.0, QStringLiteral("aaaa bbbb cccc dddd eeee ffff gggg hhhh ")});
    for (double t = 10.0; t < 15.0; t += 0.01) {
        std::vector<Frame> more = layout.step(event::Tick{t});
        frames.insert(frames.end(), more.begin(), more.end());
    }
    std::vector<double> times;
    for (const Frame& frame : frames)
        times.push_back(frame.t - 10.0);
    const std::vector<double> expected = {0.0, 0.4, 0.9, 1.4, 1.9, 2.0, 2.0, 2.0};
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
    EXPECT_EQ(frames.back().lines, (QStringList{QStringLiteral("aaaa bbbb cccc dddd eeee ffff gggg hhhh")}));
}

TEST(Layout, ALineStaysItsMinimumBeforeItScrollsOff)
{
    Style style;
    style.lines = 1;
    style.chars = 12;
    style.chars_per_second = 1000;
    style.min_seconds = 1.0;
    Layout layout(style);
    const std::vector<Frame> frames = speak(layout, words("aaaaa bbbbb ccccc ddddd eeeee fffff"), 0.1, 5.0);
    // A new line each 1 s, however fast the words come (the reading rate of
    // 1000 columns a second adds a few milliseconds).
    std::vector<std::pair<double, QString>> seen;
    for (const Frame& frame : frames)
        seen.emplace_back(frame.t, frame.lines.value(0));
    const std::vector<std::pair<double, QString>> expected = {
        {0.0, QStringLiteral("aaaaa")},
        {0.1, QStringLiteral("aaaaa bbbbb")},
        {1.0, QStringLiteral("ccccc")},
        {1.0, QStringLiteral("ccccc ddddd")},
        {2.0, QStringLiteral("eeeee")},
        {2.0, QStringLiteral("eeeee fffff")},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NEAR(seen[i].first, expected[i].first, 0.01) << i;
        EXPECT_EQ(seen[i].second, expected[i].second) << i;
    }
    EXPECT_EQ(layout_audit::audit(frames, style).lines_gone_early, 0);
}

// Text that comes all at once (the backlog after an outage) would take
// minutes a line or a block a second: the screen falls behind by the delay
// allowed and one minimum at most (after a block's gathering), and skips to
// the newest.
TEST(Layout, ABurstIsNeverMoreThanTheDelayAndAMinimumBehind)
{
    QString burst;
    for (int i = 0; i < 60; ++i)
        burst += QStringLiteral("word%1 ").arg(i);
    for (const Mode mode : {Mode::RollUp, Mode::PopOn}) {
        Style style;
        style.mode = mode;
        Layout layout(style);
        std::vector<Frame> frames = layout.step(event::Text{10.0, burst});
        for (double t = 10.0; t < 30.0; t += 0.05) {
            const std::vector<Frame> more = layout.step(event::Tick{t});
            frames.insert(frames.end(), more.begin(), more.end());
        }
        ASSERT_FALSE(frames.empty());
        const auto last_word = std::find_if(frames.begin(), frames.end(),
            [](const Frame& f) { return f.lines.join(u' ').endsWith(QStringLiteral("word59")); });
        ASSERT_NE(last_word, frames.end()) << int(mode);
        // A block first gathers, for its last words up to the gathering time.
        const double gathering = mode == Mode::PopOn ? POP_ON_GATHER_SECONDS : 0.0;
        EXPECT_LE(last_word->t - 10.0, gathering + style.max_delay_seconds + style.min_seconds + 1e-9)
            << int(mode);
        EXPECT_EQ(layout_audit::audit(frames, style).retracted, 0);
    }
}

TEST(Layout, SilenceBlanksAfterTheLastWordsCouldBeReadAndHeldTextShowsFirst)
{
    Style style;
    style.chars_per_second = 1000;
    Layout layout(style);
    EXPECT_EQ(layout.step(event::Text{0.0, QStringLiteral("Amen and wel")}),
        (std::vector<Frame>{{0.0, {QStringLiteral("Amen")}}}));
    EXPECT_EQ(layout.step(event::Tick{1.0}), (std::vector<Frame>{{0.004, {QStringLiteral("Amen and")}}}));
    // The unfinished word waits; the silence shows it, then blanks a second later.
    EXPECT_EQ(
        layout.step(event::Silence{2.8}), (std::vector<Frame>{{2.8, {QStringLiteral("Amen and wel")}}}));
    EXPECT_EQ(layout.next_due(), 3.8);
    // Text after the break starts on a blank screen, once the blank is due.
    EXPECT_TRUE(layout.step(event::Text{3.0, QStringLiteral(" Next ")}).empty());
    EXPECT_EQ(
        layout.step(event::Tick{3.8}), (std::vector<Frame>{{3.8, {}}, {3.8, {QStringLiteral("Next")}}}));
}

TEST(Layout, ClearBlanksAtOnceAndDropsWhatWaits)
{
    Style style;
    style.chars_per_second = 5;
    Layout layout(style);
    layout.step(event::Text{0.0, QStringLiteral("one two three four five ")});
    EXPECT_EQ(layout.screen(), QStringList{QStringLiteral("one")});
    EXPECT_EQ(layout.step(event::Clear{0.5}), (std::vector<Frame>{{0.5, {}}}));
    EXPECT_EQ(layout.next_due(), std::nullopt);
    EXPECT_TRUE(layout.step(event::Tick{10.0}).empty());
}

TEST(Layout, NothingNewForTheMaximumBlanksTheScreen)
{
    for (const Mode mode : {Mode::RollUp, Mode::PopOn}) {
        Style style;
        style.mode = mode;
        style.max_seconds = 7.0;
        Layout layout(style);
        layout.step(event::Text{0.0, QStringLiteral("A short sentence. ")});
        std::vector<Frame> frames;
        for (double t = 0.0; t < 12.0; t += 0.25) {
            std::vector<Frame> more = layout.step(event::Tick{t});
            frames.insert(frames.end(), more.begin(), more.end());
        }
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(frames.back().lines.isEmpty());
        EXPECT_NEAR(frames.back().t - (frames.end() - 2)->t, 7.0, 1e-9);
    }
}

TEST(Layout, PopOnShowsWholeBlocksThatStayUntilRead)
{
    Style style;
    style.mode = Mode::PopOn;
    style.chars = 20;
    style.chars_per_second = 17;
    Layout layout(style);
    // Steady speech, a word each 0.3 s: blocks pop when full.
    const std::vector<Frame> frames = speak(layout,
        words("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
              "sixteen"),
        0.3, 12.0);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].lines,
        (QStringList{QStringLiteral("one two three four"), QStringLiteral("five six seven eight")}));
    const layout_audit::Figures figures = layout_audit::audit(frames, style);
    EXPECT_EQ(figures.too_wide, 0);
    EXPECT_EQ(figures.too_many_lines, 0);
    EXPECT_EQ(figures.lines_gone_early, 0);
    // Each block is up at least as long as 17 columns a second take to read it.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].lines.isEmpty())
            continue;
        const double read = text_width(frames[i - 1].lines.join(QString())) / 17.0;
        EXPECT_GE(frames[i].t - frames[i - 1].t, std::min(read, style.max_delay_seconds) - 1e-9) << i;
    }
}

TEST(Layout, PopOnEndsABlockAtASentenceOrAfterItsFirstWordWaited)
{
    Style style;
    style.mode = Mode::PopOn;
    style.chars = 32;
    Layout layout(style);
    // Half a block and a full stop: shown at once.
    EXPECT_EQ(layout.step(event::Text{1.0, QStringLiteral("The harvest was early this year. ")}),
        (std::vector<Frame>{{1.0, {QStringLiteral("The harvest was early this year.")}}}));
    // Slow words: the block shows three seconds after its first.
    layout.step(event::Text{3.0, QStringLiteral("And then ")});
    layout.step(event::Text{5.0, QStringLiteral("the rain ")});
    EXPECT_EQ(layout.next_due(), 6.0);
    EXPECT_EQ(
        layout.step(event::Tick{6.0}), (std::vector<Frame>{{6.0, {QStringLiteral("And then the rain")}}}));
    // Slower still: a block is not up past the maximum while the next gathers.
    layout.step(event::Text{12.5, QStringLiteral("came ")});
    EXPECT_EQ(
        layout.step(event::Tick{15.5}), (std::vector<Frame>{{13.0, {}}, {15.5, {QStringLiteral("came")}}}));
}

TEST(Layout, PopOnEndsAFullBlockWhereItsLastClauseEnds)
{
    Style style;
    style.mode = Mode::PopOn;
    style.chars = 32;
    Layout layout(style);
    // Two full lines would cut "went / out"; the block ends after the clause instead.
    std::vector<Frame> frames = layout.step(event::Text{0.0,
        QStringLiteral("The harvest was good this year, and everyone in the village went out to gather what "
                       "was left. ")});
    const std::vector<Frame> later = layout.step(event::Tick{5.0});
    frames.insert(frames.end(), later.begin(), later.end());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Frame{0.0, {QStringLiteral("The harvest was good this year,")}}));
    EXPECT_EQ(frames[1].lines,
        (QStringList{QStringLiteral("and everyone in the village went"),
            QStringLiteral("out to gather what was left.")}));
    EXPECT_NEAR(frames[1].t, 31.0 / 17.0, 1e-9) << "the first block stays until read";
}

TEST(Layout, CjkRollsUpInColumnsCountingWideCharactersTwice)
{
    Style style;
    style.chars = 10;
    style.chars_per_second = 1000;
    Layout layout(style);
    std::vector<Frame> frames = layout.step(event::Text{0.0, QStringLiteral("我们今天在这里一起读书。")});
    std::vector<Frame> more = layout.step(event::Silence{3.0});
    frames.insert(frames.end(), more.begin(), more.end());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ((frames.end() - 2)->lines,
        (QStringList{QStringLiteral("我们今天在"), QStringLiteral("这里一起读"), QStringLiteral("书。")})
            .mid(1));
    EXPECT_EQ(layout_audit::audit(frames, style).too_wide, 0);
}

TEST(LayoutAudit, CountsTextTakenBackButNotScrollingOrBlanking)
{
    struct Row {
        QStringList before;
        QStringList after;
        std::optional<qsizetype> scrolled; // on a screen of two lines
    };
    const QString a = QStringLiteral("a b");
    const QString c = QStringLiteral("c");
    const std::vector<Row> rows = {
        {{a}, {QStringLiteral("a b c")}, 0}, {{a, c}, {a, QStringLiteral("c d")}, 0}, {{a}, {a, c}, 0},
        {{a, c}, {c, QStringLiteral("e")}, 1},
        {{a, c}, {QStringLiteral("c d")}, std::nullopt}, // a line gone with no new one
        {{a, c}, {QStringLiteral("e")}, std::nullopt},
        {{QStringLiteral("a b c")}, {a}, std::nullopt}, // a word gone from the end
        {{a, c}, {QStringLiteral("b"), c}, std::nullopt}, // a line changed in place
    };
    for (const Row& row : rows)
        EXPECT_EQ(layout_audit::scrolled(row.before, row.after, 2), row.scrolled)
            << row.before.join(u'|').toStdString();
}

// The sink an output's thread drives: without a style the caption passes as
// it changes; with one, the engine's screens, ticked by its timer.
TEST(LayoutSink, PassesTheCaptionThroughOrShowsTheEnginesLines)
{
    std::vector<Shown> shown;
    double now = 100.0;
    LayoutSink sink([&](const Shown& s) { shown.push_back(s); }, [&] { return now; });
    // The queued calls, carried out.
    const auto settle = [] { QCoreApplication::sendPostedEvents(); };

    sink.caption_changed(QStringLiteral("Good morning"));
    sink.text_added(QStringLiteral("Good morning ")); // not without a style
    sink.caption_cleared();
    settle();
    EXPECT_EQ(
        shown, (std::vector<Shown>{{{QStringLiteral("Good morning")}, std::nullopt}, {{}, std::nullopt}}));

    std::optional<Style> style = screen_style(QStringLiteral("rollup"), 20);
    ASSERT_TRUE(style);
    style->chars_per_second = 1000; // a few milliseconds between words
    style->min_seconds = 0;
    sink.set_style(style);
    shown.clear();
    sink.text_added(QStringLiteral("one two three four five six "));
    sink.caption_changed(QStringLiteral("one two three four five six")); // not with a style
    ASSERT_TRUE(QTest::qWaitFor([&] {
        now += 0.01;
        return !shown.empty() && shown.back().lines.value(1) == QStringLiteral("five six");
    }));
    EXPECT_EQ(
        shown.back().lines, (QStringList{QStringLiteral("one two three four"), QStringLiteral("five six")}));
    EXPECT_EQ(shown.back().style, style);
    sink.captions_reset();
    settle();
    EXPECT_TRUE(shown.back().lines.isEmpty());

    // The settings' names.
    EXPECT_EQ(screen_style(QStringLiteral("arrive"), 42), std::nullopt);
    EXPECT_EQ(screen_style(QStringLiteral("blocks"), 500)->chars, 200);
    EXPECT_EQ(screen_style(QStringLiteral("blocks"), 32)->mode, Mode::PopOn);
}
