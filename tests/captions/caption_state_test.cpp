/*
 * These tests pin down the caption state with small fixed examples. Text enters through
 * add_transcript_text, which releases finished words to the queue and the current segment and
 * holds back an unfinished last word. A caption step then pages the segment, breaks it after a
 * silence and pushes the caption if it differs from the last one pushed. The clock is a plain
 * number in the rig, so silences are made by moving it and no test has to wait. Reading
 * rig.posted() empties it, so each check sees only the new posts.
 */
#include "caption_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <vector>

using namespace captions;

namespace {

// Each test gets a fresh rig and an empty list of pushes. The step calls its push function before
// it returns, on the same thread, so the list can be read right away and needs no lock.
class CaptionStateTest : public ::testing::Test {
protected:
    // One caption step with ProPresenter on; the pushes are collected.
    std::optional<QString> step(const std::optional<QString>& last, int limit = 80, bool enabled = true)
    {
        return rig.state._caption_step(
            last, limit, enabled, [this](const QString& text) { pushed.append(text); });
    }

    CaptionRig rig;
    QStringList pushed;
};

} // namespace

TEST_F(CaptionStateTest, ChunksEmitWholeWordsAndHoldTheLastOne)
{
    struct Row {
        QString chunk;
        QString posted;
        QString held;
    };
    // The rows build on each other: the word held after one row is posted by the next. " quick"
    // starts with a space, which completes "The", while the full stop completes "brown" at once
    // and leaves nothing held.
    const std::vector<Row> rows = {
        {QStringLiteral(" The"), QStringLiteral(" "), QStringLiteral("The")},
        {QStringLiteral(" quick"), QStringLiteral("The "), QStringLiteral("quick")},
        {QStringLiteral(" brown"), QStringLiteral("quick "), QStringLiteral("brown")},
        {QStringLiteral("."), QStringLiteral("brown."), QString()},
    };
    for (const Row& row : rows) {
        rig.state.add_transcript_text(row.chunk);
        EXPECT_EQ(rig.posted(), QStringList{row.posted}) << row.chunk.toStdString();
        EXPECT_EQ(rig.state.pending_word(), row.held);
    }
    // The segment keeps its leading space; only the reported caption is trimmed.
    EXPECT_EQ(rig.state.current_segment(), QStringLiteral(" The quick brown."));
    EXPECT_EQ(rig.state.reported_caption(), QStringLiteral("The quick brown."));
}

TEST_F(CaptionStateTest, HeldWordJoinsTheNextChunk)
{
    rig.state.add_transcript_text(QStringLiteral("beau"));
    EXPECT_TRUE(rig.posted().isEmpty());
    rig.state.add_transcript_text(QStringLiteral("tiful day"));
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("beautiful ")});
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("day"));
}

TEST_F(CaptionStateTest, SeparatorsAndWhitespaceReleaseEverythingOtherPunctuationDoesNot)
{
    struct Row {
        QString chunk;
        bool released;
    };
    // What counts is how the chunk ends. "rock'" ends in a separator and goes out whole, while in
    // "it's" the same mark stands inside the word and releases nothing, not even the part before
    // it.
    const std::vector<Row> rows = {
        {QStringLiteral("word "), true},
        {QStringLiteral("word\n"), true},
        {QStringLiteral("word\t"), true},
        {QStringLiteral("word."), true},
        {QStringLiteral("word,"), true},
        {QStringLiteral("word!"), true},
        {QStringLiteral("word?"), true},
        {QStringLiteral("word;"), true},
        {QStringLiteral("word:"), true},
        {QStringLiteral("say \"word\""), true},
        {QStringLiteral("rock'"), true},
        {QStringLiteral("word\u00A0"), true},
        {QStringLiteral("word\u3000"), true},
        {QStringLiteral("word\u2028"), true},
        {QStringLiteral("word\r"), true},
        {QStringLiteral("it's"), false},
        {QStringLiteral("word\u201D"), false},
        {QStringLiteral("word\u2026"), false},
        {QStringLiteral("word\u3002"), false},
        {QStringLiteral("word-"), false},
    };
    for (const Row& row : rows) {
        // A new rig for each row keeps a word held by one row from joining the next.
        CaptionRig fresh;
        fresh.state.add_transcript_text(row.chunk);
        if (row.released) {
            EXPECT_EQ(fresh.posted(), QStringList{row.chunk}) << row.chunk.toStdString();
            EXPECT_TRUE(fresh.state.pending_word().isEmpty()) << row.chunk.toStdString();
        } else {
            EXPECT_TRUE(fresh.posted().isEmpty()) << row.chunk.toStdString();
            // None of the held rows contains a space, so the last part of the split is the whole
            // chunk.
            EXPECT_EQ(fresh.state.pending_word(), row.chunk.split(u' ').last()) << row.chunk.toStdString();
        }
    }
}

TEST_F(CaptionStateTest, TextWithoutSpacesIsHeldWholeUntilReleased)
{
    // The ideographic full stop is not a separator, so the sentence end inside this text releases
    // nothing and the held word grows over three chunks. Only the newline, or a silence as further
    // down, lets it go.
    rig.state.add_transcript_text(QStringLiteral("我们今天"));
    rig.state.add_transcript_text(QStringLiteral("开始。"));
    rig.state.add_transcript_text(QStringLiteral("欢迎"));
    EXPECT_TRUE(rig.posted().isEmpty());
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("我们今天开始。欢迎"));

    rig.state.add_transcript_text(QStringLiteral("大家\n"));
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("我们今天开始。欢迎大家\n")});

    rig.state.add_transcript_text(QStringLiteral("谢谢。"));
    rig.now = rig.now + 3.0;
    step(std::nullopt);
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("谢谢。")});
}

TEST_F(CaptionStateTest, EmittedTextIsFilteredIncludingWordsSplitAcrossChunks)
{
    rig.censor.build_censor(QStringLiteral("English"), true);
    // The first chunk posts "what the " and holds "fu". The next one completes the word before
    // anything of it is posted, so the filter sees it whole.
    rig.state.add_transcript_text(QStringLiteral("what the fu"));
    rig.state.add_transcript_text(QStringLiteral("ck is this sh"));
    rig.state.add_transcript_text(QStringLiteral("it"));
    EXPECT_EQ(rig.posted(), (QStringList{QStringLiteral("what the "), QStringLiteral("✱✱✱✱ is this ")}));
    // The held word is stored unfiltered, because its end may still be missing. The filter runs
    // when the word is released, here by the silence break below.
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("shit"));

    rig.now = rig.now + 3.0;
    EXPECT_EQ(step(std::nullopt), QStringLiteral("what the ✱✱✱✱ is this ✱✱✱✱"));
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("✱✱✱✱")});
}

TEST(CaptionPaging, CutsAtTheLastSpaceInTheWindowElseAtTheLimit)
{
    struct Row {
        const char* name;
        QString seg;
        int limit;
        // What remains after the cut, or nullopt when there is nothing to cut.
        std::optional<QString> kept;
    };
    const QString a74 = QString(74, u'a');
    // With a limit of 80, the space at 74 is used, but the one at 30 lies too far back and the one
    // at 80 is already past the window, so both of those texts are cut at 80 itself. The first of
    // the two has 85 characters and keeps 5. In the other, the space left at the front is dropped
    // and "cccc" remains.
    const std::vector<Row> rows = {
        {"space at 74", a74 + u' ' + QString(10, u'b'), 80, QString(10, u'b')},
        {"no space at 50..84", QString(30, u'a') + u' ' + QString(54, u'c'), 80, QString(5, u'c')},
        {"space at 80 is outside the window", QString(80, u'a') + u' ' + QString(4, u'c'), 80,
            QStringLiteral("cccc")},
        {"not longer than the limit", QString(80, u'a'), 80, std::nullopt},
        {"limit 20 searches from position 0", QStringLiteral("a bcdefghijklmnopqrstuvwxyz"), 20,
            QStringLiteral("bcdefghijklmnopqrstuvwxyz")},
        {"only U+0020 counts as the cut space", QStringLiteral("abcdefghij\u00A0klmnopqrstuvwxyz"), 20,
            QStringLiteral("tuvwxyz")},
        {"whitespace after the cut is dropped", QString(15, u'a') + QStringLiteral("   ") + QString(5, u'b'),
            20, QString(5, u'b')},
        {"astral characters count once", QStringLiteral("😀😀😀 😀😀😀"), 5, QStringLiteral("😀😀😀")},
        {"a cut never splits a surrogate pair", QStringLiteral("😀😀😀😀😀😀😀"), 5, QStringLiteral("😀😀")},
        {"limit below 1 turns paging off", QStringLiteral("abc def"), 0, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(page_caption(row.seg, row.limit), row.kept) << row.name;
}

TEST_F(CaptionStateTest, PagingKeepsTheNewestWordsAndPushesOnlyWhatRemains)
{
    // The text has 86 characters, so the step cuts it at the space at 74. The push comes after the
    // cut, and the outputs never get the long version.
    rig.state.add_transcript_text(QString(74, u'a') + u' ' + QString(10, u'b') + u' ');
    const std::optional<QString> last = step(std::nullopt);
    EXPECT_EQ(rig.state.current_segment(), QString(10, u'b') + u' ');
    EXPECT_EQ(last, QString(10, u'b'));
    EXPECT_EQ(pushed, QStringList{QString(10, u'b')});
}

TEST_F(CaptionStateTest, OneCutPerStep)
{
    // The 153 characters need two cuts at a limit of 60. The first leaves 102, which is still too
    // long, and the second leaves 51; a single step must not do both.
    rig.state.add_transcript_text(
        QString(50, u'x') + u' ' + QString(50, u'y') + u' ' + QString(50, u'z') + u' ');
    step(std::nullopt, 60);
    EXPECT_EQ(rig.state.current_segment(), QString(50, u'y') + u' ' + QString(50, u'z') + u' ');
    step(std::nullopt, 60);
    EXPECT_EQ(rig.state.current_segment(), QString(50, u'z') + u' ');
}

TEST_F(CaptionStateTest, WordHeldAtAPagingCutStaysSeparated)
{
    rig.state.add_transcript_text(QStringLiteral("one two three four five six seven"));
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("seven"));
    step(std::nullopt, 20);
    // The released part has spaces at 18 and 23, and the last one before 20 is at 18, so "five six
    // " remains. Its trailing space must survive the cut, or the held word would later be joined
    // on as "sixseventeen".
    EXPECT_EQ(rig.state.current_segment(), QStringLiteral("five six "));
    rig.state.add_transcript_text(QStringLiteral("teen "));
    EXPECT_EQ(rig.state.reported_caption(), QStringLiteral("five six seventeen"));
}

TEST_F(CaptionStateTest, SilenceBreakPostsTheHeldWordAndBlanksTheOutputs)
{
    rig.state.add_transcript_text(QStringLiteral(" Hello my "));
    rig.state.add_transcript_text(QStringLiteral("friend"));
    rig.posted();
    rig.now = rig.now + 2.6;
    // The held word is added to the caption before the push, so the outputs get the full sentence
    // once, and only then is everything emptied.
    EXPECT_EQ(step(std::nullopt), QStringLiteral("Hello my friend"));
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("friend")});
    EXPECT_EQ(pushed, QStringList{QStringLiteral("Hello my friend")});
    EXPECT_TRUE(rig.state.current_segment().isEmpty());
    EXPECT_TRUE(rig.state.pending_word().isEmpty());
    EXPECT_TRUE(rig.state.reported_caption().isEmpty());
}

TEST_F(CaptionStateTest, SilenceBreakOnlyAfterMoreThanTwoAndAHalfSeconds)
{
    rig.now = 100.0;
    rig.state.add_transcript_text(QStringLiteral("Hello there"));
    // Exactly 2.5 seconds have passed, which is not yet a break: the gap must be greater. Both
    // clock values are exact in a double, so rounding cannot tip the comparison.
    rig.now = 102.5;
    step(std::nullopt);
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("there"));
    EXPECT_EQ(rig.state.reported_caption(), QStringLiteral("Hello"));

    rig.now = 102.5001;
    step(std::nullopt);
    EXPECT_TRUE(rig.state.pending_word().isEmpty());
    EXPECT_TRUE(rig.state.reported_caption().isEmpty());
}

TEST_F(CaptionStateTest, HeldWordAfterEndOfTurnIsPushedByItself)
{
    rig.state.add_transcript_text(QStringLiteral("See you "));
    rig.state.add_transcript_text(QStringLiteral("soon"));
    // The end of the turn empties the segment but keeps the held word, since the rest of it may
    // still arrive. With the segment gone, the silence break has only "soon" to push.
    rig.state.end_turn();
    EXPECT_TRUE(rig.state.current_segment().isEmpty());
    EXPECT_EQ(rig.state.pending_word(), QStringLiteral("soon"));
    rig.now = rig.now + 3.0;
    EXPECT_EQ(step(QStringLiteral("See you")), QStringLiteral("soon"));
    EXPECT_EQ(pushed, QStringList{QStringLiteral("soon")});
}

TEST_F(CaptionStateTest, SameCaptionIsPushedOnceAndNotWhenDisabledOrEmpty)
{
    rig.state.add_transcript_text(QStringLiteral("Good morning "));
    // Handing each result to the next step is what prevents repeats: the second and third step
    // find the caption equal to last and do not push.
    std::optional<QString> last = step(std::nullopt);
    last = step(last);
    last = step(last);
    EXPECT_EQ(pushed, QStringList{QStringLiteral("Good morning")});

    // A new pump starts with nothing pushed, so it pushes the caption again.
    step(std::nullopt);
    EXPECT_EQ(pushed.size(), 2);

    // A disabled step returns last as it came, here nullopt, so the caption still counts as not
    // pushed. With pushing enabled but no function set, the next line gets the caption back as if
    // it had been pushed.
    EXPECT_EQ(step(std::nullopt, 80, false), std::nullopt);
    EXPECT_EQ(rig.state._caption_step(std::nullopt, 80, true, {}), QStringLiteral("Good morning"));
    rig.state.end_turn();
    // An empty caption is not pushed and does not replace last either.
    EXPECT_EQ(step(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(pushed.size(), 2);
}

TEST_F(CaptionStateTest, HiddenCaptionsStillPageAndBreakButPushNothing)
{
    EXPECT_TRUE(rig.state.toggle_hidden());
    rig.state.add_transcript_text(QStringLiteral("one two three four five six seven"));
    EXPECT_TRUE(rig.state.reported_caption().isEmpty());
    // Hiding stops the pushes, so last comes back unchanged, yet the segment is still cut to 20
    // characters. Without that it would keep growing while captions are hidden.
    EXPECT_EQ(step(QStringLiteral("before"), 20), QStringLiteral("before"));
    EXPECT_EQ(rig.state.current_segment(), QStringLiteral("five six "));

    rig.posted();
    rig.now = rig.now + 3.0;
    EXPECT_EQ(step(QStringLiteral("before"), 20), QStringLiteral("before"));
    // The main window still gets the held word at a silence break, even though the outputs get
    // nothing.
    EXPECT_EQ(rig.posted(), QStringList{QStringLiteral("seven")});
    EXPECT_TRUE(pushed.isEmpty());
}

TEST_F(CaptionStateTest, ClearShowEmptiesBothStringsAndFlipsTheFlag)
{
    rig.state.add_transcript_text(QStringLiteral("Hello wor"));
    // The call returns the new state of the flag, true for hidden. It also drops the held "wor",
    // so the "ld again " that follows does not complete a word from before.
    EXPECT_TRUE(rig.state.toggle_hidden());
    EXPECT_TRUE(rig.state.captions_hidden());
    EXPECT_TRUE(rig.state.current_segment().isEmpty());
    EXPECT_TRUE(rig.state.pending_word().isEmpty());

    rig.state.add_transcript_text(QStringLiteral("ld again "));
    EXPECT_TRUE(rig.state.reported_caption().isEmpty());
    // Showing again empties the text too, so words that arrived while hidden do not appear
    // afterwards.
    EXPECT_FALSE(rig.state.toggle_hidden());
    EXPECT_TRUE(rig.state.current_segment().isEmpty());
    rig.state.add_transcript_text(QStringLiteral("Fresh start "));
    EXPECT_EQ(rig.state.reported_caption(), QStringLiteral("Fresh start"));
}

TEST_F(CaptionStateTest, RunStartEmptiesTextButKeepsTimeAndHiddenFlag)
{
    rig.state.add_transcript_text(QStringLiteral("Hello wor"));
    rig.state.toggle_hidden();
    // Hiding has just emptied the text, so it is added a second time to give the reset something
    // to remove.
    rig.state.add_transcript_text(QStringLiteral("Hello wor"));
    const double when = rig.state.last_text_time();
    // The clock moves on before the reset, so a reset that stamped the current time would fail the
    // comparison with when.
    rig.now = rig.now + 10.0;
    rig.state.reset_for_run();
    EXPECT_TRUE(rig.state.current_segment().isEmpty());
    EXPECT_TRUE(rig.state.pending_word().isEmpty());
    EXPECT_EQ(rig.state.last_text_time(), when);
    EXPECT_TRUE(rig.state.captions_hidden());
}
