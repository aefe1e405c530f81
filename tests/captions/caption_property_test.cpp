/*
 * These tests feed generated text to the caption code and check rules that must hold for any
 * input, instead of fixed results. One checks that no character is lost between what is posted and
 * what is held, one that the censor keeps the length in code points, and one that readers on other
 * threads see only whole words while the text is being changed. The random generators have fixed
 * seeds, so their sequences repeat from run to run, though the thread timing in the last test does
 * not.
 */
#include "caption_test_support.h"

#include "captions/unicode_text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace captions;

namespace {

bool has_whitespace(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return is_whitespace(c); });
}

// Pieces that transcripts are made of: words that the English list and the
// user entries block, plain letters of several scripts, astral characters,
// every separator, whitespace of several kinds and punctuation that is none.
const QStringList PIECES = {
    QStringLiteral("a"),
    QStringLiteral("Shit"),
    QStringLiteral("FUCK"),
    QStringLiteral("bitch"),
    QStringLiteral("son of a bitch"),
    QStringLiteral("a$$"),
    QStringLiteral("hole"),
    QStringLiteral("é"),
    QStringLiteral("ß"),
    QStringLiteral("我"),
    QStringLiteral("。"),
    QStringLiteral("😀"),
    QStringLiteral("\U00010400"),
    QStringLiteral("_"),
    QStringLiteral("2"),
    QStringLiteral(" "),
    QStringLiteral("\n"),
    QStringLiteral("\t"),
    QStringLiteral("."),
    QStringLiteral(","),
    QStringLiteral("!"),
    QStringLiteral("?"),
    QStringLiteral(";"),
    QStringLiteral(":"),
    QStringLiteral("\""),
    QStringLiteral("'"),
    QStringLiteral("\u00A0"),
    QStringLiteral("\u3000"),
    QStringLiteral("\u2028"),
    QStringLiteral("\r"),
    QStringLiteral("-"),
    QStringLiteral("\u2026"),
    QStringLiteral("\u201D"),
};

QString random_text(std::mt19937& rng, int max_pieces)
{
    // Both bounds are inclusive: the text can be empty, and the index below has to stop at size()
    // - 1.
    std::uniform_int_distribution<int> count(0, max_pieces);
    std::uniform_int_distribution<qsizetype> pick(0, PIECES.size() - 1);
    QString text;
    for (int n = count(rng); n > 0; --n)
        text.append(PIECES[pick(rng)]);
    return text;
}

// Splits `text` into chunks of 1 to 20 code points, as the service may.
QStringList random_chunks(std::mt19937& rng, const QString& text)
{
    std::uniform_int_distribution<int> size(1, 20);
    QStringList chunks;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        // The loop counts code points but moves in UTF-16 units: a high surrogate advances end by
        // 2, so a chunk never ends inside a pair. With n = 2, "😀a" gives one chunk of three units.
        // The bounds check stops the last chunk early when the text runs out.
        for (int n = size(rng); n > 0 && end < text.size(); --n)
            end += (text[end].isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
        chunks.append(text.sliced(i, end - i));
        i = end;
    }
    return chunks;
}

// ASSERT_TRUE returns from the function it stands in, which works only because this helper returns
// void. The caller carries on after such a failure.
void write_user_entries(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("son of a bitch\na$$\n\xf0\x90\x90\xa8\n");
}

} // namespace

TEST(CaptionProperties, PostedTextAndHeldWordAreExactlyTheInput)
{
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_real_distribution<double> pause(0.0, 3.0);
    // The rounds take these in turn, so round 0 pages at 1 character, round 1 at 5, and round 4 at
    // 1 again. The small limits force cuts in nearly any text.
    const std::vector<int> limits = {1, 5, 20, 80};
    for (int round = 0; round < 400; ++round) {
        CaptionRig rig;
        const QString input = random_text(rng, 80);
        QString posted;
        std::optional<QString> last;
        for (const QString& chunk : random_chunks(rng, input)) {
            rig.state.add_transcript_text(chunk);
            if (chance(rng) < 0.3) {
                // Pauses run up to 3 seconds, and a silence break needs more than 2.5, so some
                // steps release the held word and others only page.
                rig.now = rig.now + pause(rng);
                last = rig.state._caption_step(
                    last, limits[static_cast<std::size_t>(round) % limits.size()], true, {});
            }
            // Ending a turn empties the caption but must neither post nor drop the held word, or
            // the sum checked after the loop would no longer match.
            if (chance(rng) < 0.1)
                rig.state.end_turn();
            ASSERT_FALSE(has_whitespace(rig.state.pending_word())) << "seed " << seed << " round " << round;
            const QString caption = rig.state.reported_caption();
            ASSERT_EQ(caption, trimmed(caption));
        }
        for (const QString& message : rig.posted())
            posted.append(message);
        // Paging, turn ends and silence breaks may change the caption, but not the words: each one
        // is either posted or still held, in input order. This test builds no censor, so blocked
        // words must come through unchanged as well.
        ASSERT_EQ(posted + rig.state.pending_word(), input) << "seed " << seed << " round " << round;
    }
}

TEST(CaptionProperties, CensorKeepsEveryCharacterOrReplacesItByOneStar)
{
    const unsigned seed = 77;
    std::mt19937 rng(seed);
    CaptionRig rig;
    // The entries are on disk before build_censor runs below, so they are there for the build to
    // use.
    write_user_entries(rig.dir.filePath(QStringLiteral("blocklist.txt")));
    rig.censor.build_censor(QStringLiteral("English"), true);
    int starred = 0;
    for (int round = 0; round < 2000; ++round) {
        const QString text = random_text(rng, 30);
        const QString out = rig.censor.censor(text);
        // Comparing code points lets index i mean the same character on both sides. In UTF-16 an
        // astral character takes two units and its star only one, so the positions would drift
        // apart.
        const QList<uint> in_cp = text.toUcs4();
        const QList<uint> out_cp = out.toUcs4();
        ASSERT_EQ(in_cp.size(), out_cp.size()) << text.toStdString();
        for (qsizetype i = 0; i < in_cp.size(); ++i)
            ASSERT_TRUE(out_cp[i] == in_cp[i] || out_cp[i] == 0x2731u) << text.toStdString();
        // The comparison adds 0 or 1, so this counts texts that were changed, not stars.
        starred += out != text;
    }
    // The pieces are chosen so that the filter has real work to do.
    EXPECT_GT(starred, 100);
}

TEST(CaptionConcurrency, FieldsStayWholeUnderClearShowAndRunStarts)
{
    const QStringList vocabulary = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
        QStringLiteral("delta"), QStringLiteral("omega")};
    const QSet<QString> words(vocabulary.cbegin(), vocabulary.cend());
    CaptionRig rig;
    // The threads only count what they find wrong; the one expectation on the result runs on the
    // test thread after they have all been joined.
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};

    // An empty text passes, because Clear and run starts may empty the caption at any moment. What
    // must not appear is a fragment or two words run together, such as "alphabeta".
    auto whole_words = [&](const QString& text) {
        for (const QString& token : text.split(u' ', Qt::SkipEmptyParts))
            if (!words.contains(token))
                return false;
        return true;
    };

    // The session thread: chunks, caption steps (paging at 20, so cuts fall on
    // spaces), turn ends and now and then a silence break.
    std::thread session([&] {
        std::mt19937 rng(5);
        std::optional<QString> last;
        for (int i = 0; i < 20000; ++i) {
            // The word and its space go in as two calls, so other threads can see the word while
            // it is held. As a space always follows before the next word, the held text is never
            // more than one vocabulary word.
            rig.state.add_transcript_text(vocabulary[static_cast<qsizetype>(rng() % 5)]);
            rig.state.add_transcript_text(QStringLiteral(" "));
            if (i % 7 == 0)
                last = rig.state._caption_step(last, 20, true, {});
            if (i % 97 == 0)
                rig.state.end_turn();
            if (i % 301 == 0)
                rig.now = rig.now + 3.0;
            // Nothing reads the queue in this test, so it is emptied regularly to keep the posts
            // from piling up.
            if (i % 64 == 0)
                rig.queue.clear();
        }
        done = true;
    });
    // The UI thread: Clear/Show presses and run starts.
    std::thread ui([&] {
        // Of every three rounds one resets and two toggle, so captions hidden at i = 1 are shown
        // again at i = 2. The readers therefore meet visible captions as well as hidden ones.
        for (int i = 0; !done; ++i) {
            if (i % 3 == 0)
                rig.state.reset_for_run();
            else
                rig.state.toggle_hidden();
        }
    });
    // Output threads reading the caption.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // Each value is fetched by a call of its own and checked by itself. The three are
                // never compared with each other, since the text may change between the calls.
                const QString held = rig.state.pending_word();
                if (has_whitespace(held) || (!held.isEmpty() && !words.contains(held)))
                    ++broken;
                if (!whole_words(rig.state.current_segment()))
                    ++broken;
                const QString caption = rig.state.reported_caption();
                if (caption != trimmed(caption) || !whole_words(caption))
                    ++broken;
            }
        });
    }
    // The session thread comes to its end by itself and sets done, which lets the loops of the
    // other threads finish.
    session.join();
    ui.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(broken.load(), 0);
}
