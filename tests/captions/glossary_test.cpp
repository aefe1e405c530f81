#include "caption_test_support.h"
#include "captions/glossary.h"
#include "captions/glossary_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace captions;

namespace {

const QStringList LANGUAGES
    = {QStringLiteral("English"), QStringLiteral("Spanish"), QStringLiteral("Ukrainian")};

std::shared_ptr<const Glossary> glossary(
    const QString& file, const QString& language = QStringLiteral("Spanish"))
{
    return make_glossary(parse_glossary(file, LANGUAGES), language);
}

QString applied(const Glossary& g, const QString& text)
{
    return g.apply(text, true).text;
}

} // namespace

TEST(Glossary, LinesAreReadOrSkippedAndCounted)
{
    const GlossaryText parsed
        = parse_glossary(QStringLiteral("# a comment\r\n"
                                        "Spanish: Santa Cena => Santa Cena de la Iglesia\r\n"
                                        "\r\n"
                                        "Klingon: Qapla => Success\n" // 4: unknown language
                                        "  spanish :  a : b  =>  c => d \n" // language in any case
                                        "*: amen => Amén\n"
                                        "Spanish Santa => x\n" // 7: no language
                                        "English: no arrow\n" // 8
                                        "English:  => nothing\n" // 9: nothing to replace
                                        "English: something =>   \n" // 10: nothing instead
                                        "\u2028English: one => two"), // LS ends line 11
            LANGUAGES);
    ASSERT_EQ(parsed.entries.size(), 4u);
    EXPECT_EQ(parsed.entries[0].language, QStringLiteral("Spanish"));
    EXPECT_EQ(parsed.entries[0].from, QStringLiteral("Santa Cena"));
    EXPECT_EQ(parsed.entries[0].to, QStringLiteral("Santa Cena de la Iglesia"));
    EXPECT_EQ(parsed.entries[1].language, QStringLiteral("Spanish"));
    EXPECT_EQ(parsed.entries[1].from, QStringLiteral("a : b"));
    EXPECT_EQ(parsed.entries[1].to, QStringLiteral("c => d"));
    EXPECT_EQ(parsed.entries[2].language, QStringLiteral("*"));
    EXPECT_EQ(parsed.entries[3].from, QStringLiteral("one"));
    EXPECT_EQ(parsed.skipped_lines, (std::vector<int>{4, 7, 8, 9, 10}));

    EXPECT_EQ(glossary_skipped_note({4, 9}), QStringLiteral("Glossary: 2 lines skipped (line 4, 9)"));
    EXPECT_EQ(glossary_skipped_note({3}), QStringLiteral("Glossary: 1 line skipped (line 3)"));
    EXPECT_EQ(glossary_skipped_note({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
        QStringLiteral("Glossary: 11 lines skipped (line 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, …)"));
    EXPECT_TRUE(glossary_skipped_note({}).isEmpty());
}

TEST(Glossary, ReplacesWholeWordsLongestFirstInOnePass)
{
    const struct {
        const char* file;
        const char* in;
        const char* out;
    } cases[] = {
        // The example: the replacement holds the entry and is not looked at again.
        {"Spanish: Santa Cena => Santa Cena de la Iglesia", "la santa cena y la Santa Cena.",
            "la Santa Cena de la Iglesia y la Santa Cena de la Iglesia."},
        // Whole words only, any case.
        {"*: cena => CENA", "Cenacle cena cenas", "Cenacle CENA cenas"},
        // Overlapping entries: the longest at the leftmost place wins.
        {"*: holy => Holy\n*: holy communion => Holy Communion\n*: communion service => Service",
            "the holy communion service", "the Holy Communion service"},
        {"*: a b => X\n*: b c => Y", "a b c", "X c"},
        // A replacement holding another entry is not replaced again.
        {"*: pastor => pastor John\n*: john => Jon", "pastor john", "pastor John Jon"},
        // Characters a pattern would read as syntax are plain text here.
        {"*: c++ => C++\n*: (a|b)* => star\n*: 1.5 => one and a half", "c++ and (a|b)* and 1x5 and 1.5",
            "C++ and star and 1x5 and one and a half"},
        // Non-ASCII letters, case folded: the entry matches its capitals.
        {"Spanish: señor jesús => Señor Jesús", "el SEÑOR JESÚS dijo", "el Señor Jesús dijo"},
        {"Ukrainian: київ => Київ\n*: x => y", "до КИЇВ", "до КИЇВ"}, // another language's entry
        {"*: київ => Київ", "до КИЇВ і київ", "до Київ і Київ"},
        // Emoji, one surrogate pair each side of the entry.
        {"*: 🙏 amen => 🙏 Amén", "🙏 amen 🙏", "🙏 Amén 🙏"},
        {"*: amen => Amén", "🙏amen🙏", "🙏Amén🙏"},
        // A language's own entry wins over one for every language, a later line over an earlier one.
        {"*: iglesia => Church\nSpanish: iglesia => Iglesia", "iglesia", "Iglesia"},
        {"Spanish: iglesia => Iglesia\n*: iglesia => Church", "iglesia", "Iglesia"},
        {"*: iglesia => one\n*: IGLESIA => two", "iglesia", "two"},
    };
    for (const auto& c : cases) {
        const auto g = glossary(QString::fromUtf8(c.file));
        ASSERT_NE(g, nullptr) << c.file;
        EXPECT_EQ(applied(*g, QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.file;
    }
    EXPECT_EQ(glossary(QStringLiteral("English: a => b")), nullptr);
}

TEST(Glossary, AnEndThatMayBeginAnEntryIsHeldUntilTheNextPiece)
{
    const auto g = glossary(QStringLiteral("*: santa cena => Santa Cena de la Iglesia\n*: santa => Santa"));
    const struct {
        const char* in;
        const char* text;
        const char* held;
    } cases[] = {
        {"la santa ", "la ", "santa "},
        {"la santa c", "la ", "santa c"},
        {"la santa cena ", "la Santa Cena de la Iglesia ", ""},
        {"la santa misa ", "la Santa misa ", ""},
        {"la sant", "la ", "sant"},
    };
    for (const auto& c : cases) {
        const Glossary::Applied a = g->apply(QString::fromUtf8(c.in), false);
        EXPECT_EQ(a.text, QString::fromUtf8(c.text)) << c.in;
        EXPECT_EQ(a.held, QString::fromUtf8(c.held)) << c.in;
    }
    // At the end of speech nothing is held back.
    EXPECT_EQ(g->apply(QStringLiteral("la santa "), true).text, QStringLiteral("la Santa "));
}

// Through the caption state: an entry split over the service's pieces is
// still found, the replacement goes through the profanity filter after it,
// and a silence releases what was held.
TEST(Glossary, CaptionsCarryTheReplacementsAcrossPiecesBeforeTheFilter)
{
    CaptionRig rig;
    rig.censor.build_censor(QStringLiteral("English"), true);
    rig.state.set_glossary(
        glossary(QStringLiteral("*: holy communion => Holy Communion\n"
                                "*: darn => shit\n" // a replacement the filter then hides
                                "*: shit => stuff"), // a blocked word the glossary replaces
            QStringLiteral("English")));
    rig.state.add_transcript_text(QStringLiteral("take the ho"));
    rig.state.add_transcript_text(QStringLiteral("ly "));
    rig.state.add_transcript_text(QStringLiteral("communion, darn shit "));
    EXPECT_EQ(rig.posted().join(QString()), QStringLiteral("take the Holy Communion, ✱✱✱✱ stuff "));

    rig.state.add_transcript_text(QStringLiteral("and holy "));
    EXPECT_EQ(rig.posted().join(QString()), QStringLiteral("and "));
    rig.now = rig.now + 3.0;
    rig.state._caption_step(std::nullopt, 80, false, {});
    EXPECT_EQ(rig.posted().join(QString()), QStringLiteral("holy "));

    // Clear drops what is held, as it drops the held word.
    rig.state.add_transcript_text(QStringLiteral("holy "));
    rig.state.toggle_hidden();
    rig.state.toggle_hidden();
    rig.state.add_transcript_text(QStringLiteral("communion "));
    EXPECT_EQ(rig.posted().join(QString()), QStringLiteral("communion "));
}

// A correction saved while the application runs applies from then on; a
// file with bad lines says so, and one that is not text is not used.
TEST(Glossary, TheFileIsReadAgainWhenItIsSaved)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("glossary.txt"));
    GlossaryFile file(path, LANGUAGES);
    EXPECT_EQ(file.for_language(QStringLiteral("Spanish")), nullptr);
    EXPECT_TRUE(file.note().isEmpty());

    QSignalSpy changed(&file, &GlossaryFile::changed);
    const auto save = [&path](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    save("Spanish: cena => Cena\nnonsense\n");
    QTRY_COMPARE_WITH_TIMEOUT(file.note(), QStringLiteral("Glossary: 1 line skipped (line 2)"), 5000);
    EXPECT_GE(changed.size(), 1);
    ASSERT_NE(file.for_language(QStringLiteral("Spanish")), nullptr);
    EXPECT_EQ(applied(*file.for_language(QStringLiteral("Spanish")), QStringLiteral("la cena")),
        QStringLiteral("la Cena"));

    // Replaced by rename, as many editors save.
    const QString temp = dir.filePath(QStringLiteral("glossary.txt.new"));
    {
        QFile f(temp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Spanish: cena => CENA\n");
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(temp, path));
    QTRY_VERIFY_WITH_TIMEOUT(file.for_language(QStringLiteral("Spanish")) != nullptr
            && applied(*file.for_language(QStringLiteral("Spanish")), QStringLiteral("cena"))
                == QStringLiteral("CENA"),
        5000);
    EXPECT_TRUE(file.note().isEmpty());

    save("Spanish: cena => \xff\n");
    QTRY_COMPARE_WITH_TIMEOUT(
        file.note(), QStringLiteral("Glossary: the file is not UTF-8 text and is not used"), 5000);
    EXPECT_EQ(file.for_language(QStringLiteral("Spanish")), nullptr);
}
