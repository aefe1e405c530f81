/*
 * Tests for the profanity filter on captions, from the built-in word lists and the user's
 * blocklist file to the text that comes out with a star for each hidden character. Most tests
 * write a blocklist into a temporary folder, build a censor for one language from it and compare
 * whole output strings. The file has to be written before the build whose filter should contain
 * its entries. Later tests cover the other ways a filter arrives: replaced by a rebuild, awaited
 * from another thread, or reused by CensorBuilds while its inputs stay the same. The last ones
 * check what the blocklist writer puts on disk and how it reports failure.
 */
#include "captions/censor.h"
#include "captions/censor_builds.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <random>

using namespace captions;

namespace {

// The expected mask for n hidden characters. Spaces inside a hidden phrase count too, so "darn it"
// needs stars(7).
QString stars(int n)
{
    return QString(n, QChar(u'\u2731'));
}

// A censor whose user blocklist file lives in a temporary folder.
class CensorTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("blocklist.txt")); }
    // Returns void because ASSERT_TRUE leaves a function with a plain return. A failed open
    // therefore ends only this helper, and the calling test runs on.
    void write_file(const QByteArray& bytes) const
    {
        // The local QFile closes when the helper returns, which flushes the bytes, so a censor
        // built next reads the complete file. Truncate lets a second call in the same test replace
        // the first content.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Builds at once, so call write_file first if the test needs user entries. Without a file the
    // censor has only the built-in list of its language.
    std::unique_ptr<Censor> built(const QString& language, bool enabled = true)
    {
        auto censor = std::make_unique<Censor>(path());
        censor->build_censor(language, enabled);
        return censor;
    }

    // GoogleTest makes a new fixture object for each test, so each one starts with an empty
    // folder, which is removed with the fixture.
    QTemporaryDir dir_;
};

struct CensorCase {
    const char* language;
    QString input;
    QString expected;
};

} // namespace

TEST(Blocklists, TenLanguagesWithTheirCountsAllLowerCaseAndPrecomposed)
{
    const std::map<QString, int> counts = {
        {QStringLiteral("Swedish"), 24},
        {QStringLiteral("English"), 20},
        {QStringLiteral("Icelandic"), 12},
        {QStringLiteral("Norwegian"), 8},
        {QStringLiteral("Danish"), 7},
        {QStringLiteral("Finnish"), 7},
        {QStringLiteral("German"), 10},
        {QStringLiteral("Spanish"), 9},
        {QStringLiteral("French"), 8},
        {QStringLiteral("Portuguese"), 6},
    };
    // Together with the loop over ten names this rules out an extra list that the table doesn't
    // mention.
    ASSERT_EQ(BLOCKLISTS.size(), 10);
    for (const auto& [language, count] : counts) {
        ASSERT_TRUE(BLOCKLISTS.contains(language)) << language.toStdString();
        const QStringList& words = BLOCKLISTS.value(language);
        EXPECT_EQ(words.size(), count) << language.toStdString();
        // A set drops repeats, so a size equal to the count means that no word is listed twice.
        EXPECT_EQ(QSet<QString>(words.cbegin(), words.cend()).size(), count) << language.toStdString();
        for (const QString& word : words) {
            EXPECT_EQ(word, word.toLower());
            // Captions are matched without normalisation, so an entry stored as base letter plus
            // combining accent would miss the usual precomposed spelling.
            EXPECT_EQ(word, word.normalized(QString::NormalizationForm_C));
        }
    }
    // Languages are looked up by their exact name: the regional variant does not fall back to the
    // Portuguese list.
    EXPECT_FALSE(BLOCKLISTS.contains(QStringLiteral("Portuguese (Portugal)")));
}

TEST_F(CensorTest, BuiltInListsMatchWholeWordsWithUnicodeBoundariesAndCase)
{
    // Letters, digits and underscore continue a word, so "shit_head" and "shit2" pass, while a
    // hyphen ends one and "shit-head" is half hidden. Letters outside ASCII count as well: the ø
    // in "Fanø" keeps "Fan" from matching. The stars follow the caption's own spelling, 7 for
    // "Scheiße" and 8 for "SCHEISSE".
    const std::vector<CensorCase> cases = {
        {"English", QStringLiteral("Fuck this shit."), stars(4) + QStringLiteral(" this ") + stars(4) + u'.'},
        {"English", QStringLiteral("FUCKING"), stars(7)},
        {"English", QStringLiteral("fuckin"), QStringLiteral("fuckin")},
        {"English", QStringLiteral("shit_head"), QStringLiteral("shit_head")},
        {"English", QStringLiteral("shit2"), QStringLiteral("shit2")},
        {"English", QStringLiteral("shit-head"), stars(4) + QStringLiteral("-head")},
        {"English", QStringLiteral("bitches, bitch"), stars(7) + QStringLiteral(", ") + stars(5)},
        {"English", QString(), QString()},
        {"Swedish", QStringLiteral("skitsnack"), QStringLiteral("skitsnack")},
        {"Swedish", QStringLiteral("Skit."), stars(4) + u'.'},
        {"Swedish", QStringLiteral("shit"), QStringLiteral("shit")},
        {"Swedish", QStringLiteral("Fanø fan"), QStringLiteral("Fanø ") + stars(3)},
        {"Swedish", QStringLiteral("JÄVLA"), stars(5)},
        {"German", QStringLiteral("Scheiße"), stars(7)},
        {"German", QStringLiteral("SCHEISSE"), stars(8)},
        {"French", QStringLiteral("enculées"), QStringLiteral("enculées")},
        {"French", QStringLiteral("Enculé!"), stars(6) + u'!'},
        // No normalisation: a base letter plus a combining accent is not the
        // precomposed letter of the entry.
        {"French", QStringLiteral("encule\u0301"), QStringLiteral("encule\u0301")},
        {"Icelandic", QStringLiteral("HELVÍTIS"), stars(8)},
        {"Spanish", QStringLiteral("¡Coño!"), u'¡' + stars(4) + u'!'},
    };
    for (const CensorCase& c : cases) {
        const auto censor = built(QString::fromLatin1(c.language));
        EXPECT_EQ(censor->censor(c.input), c.expected) << c.language << ": " << c.input.toStdString();
    }
}

TEST_F(CensorTest, LanguageWithoutListUsesOnlyTheUserEntries)
{
    // No list and no user file leave nothing to match, which shows as a null filter, and censor()
    // then returns the text unchanged.
    const auto bare = built(QStringLiteral("Portuguese (Portugal)"));
    EXPECT_EQ(bare->filter(), nullptr);
    EXPECT_EQ(bare->censor(QStringLiteral("merda damn")), QStringLiteral("merda damn"));

    write_file("damn\n");
    const auto with_user = built(QStringLiteral("Portuguese (Portugal)"));
    EXPECT_EQ(with_user->censor(QStringLiteral("merda damn")), QStringLiteral("merda ") + stars(4));
    // The same file and text under plain Portuguese: now the built-in list hides "merda" too, so
    // built-in and user entries apply together.
    EXPECT_EQ(built(QStringLiteral("Portuguese"))->censor(QStringLiteral("merda damn")),
        stars(5) + u' ' + stars(4));
}

TEST_F(CensorTest, FilterOffPassesEverythingWhateverTheFileHolds)
{
    write_file("damn\n");
    // Turning the filter off outranks both sources, the English list and the user's "damn".
    const auto off = built(QStringLiteral("English"), false);
    EXPECT_EQ(off->filter(), nullptr);
    EXPECT_EQ(off->censor(QStringLiteral("fuck damn")), QStringLiteral("fuck damn"));
}

TEST_F(CensorTest, UserFileSkipsCommentsAndBlanksAndTrimsAndLowerCases)
{
    // Four lines give one entry: the comment and the blank line are skipped, and "  Damn  " is
    // trimmed and lower-cased.
    write_file("#mine\n\n  Damn  \n");
    EXPECT_EQ(read_blocklist_file(path()), QStringList{QStringLiteral("damn")});
    EXPECT_EQ(built(QStringLiteral("English"))->censor(QStringLiteral("DAMN it")),
        stars(4) + QStringLiteral(" it"));
}

TEST_F(CensorTest, UserPhraseWinsOverTheShorterBuiltInEntry)
{
    // The built-in "bitch" alone would leave "you son of a" readable. The phrase starts further
    // left and covers 14 characters, spaces included, so one match takes it all.
    write_file("son of a bitch\n");
    EXPECT_EQ(built(QStringLiteral("English"))->censor(QStringLiteral("you son of a bitch!")),
        QStringLiteral("you ") + stars(14) + u'!');
}

TEST_F(CensorTest, EntryEdgeOfNonWordCharacterNeedsAWordCharacterBeyondIt)
{
    // A word boundary lies between a word character and a non-word character. This entry ends in
    // "$", so its closing boundary exists only if a word character follows: the "h" of "a$$hole"
    // gives one, a space or the end of the text does not.
    write_file("a$$\n");
    const auto censor = built(QStringLiteral("English"));
    EXPECT_EQ(censor->censor(QStringLiteral("a$$hole")), stars(3) + QStringLiteral("hole"));
    EXPECT_EQ(censor->censor(QStringLiteral("a$$ there")), QStringLiteral("a$$ there"));
    EXPECT_EQ(censor->censor(QStringLiteral("what a$$")), QStringLiteral("what a$$"));
}

TEST_F(CensorTest, RegexCharactersInEntriesMatchThemselves)
{
    write_file("(.*)\nx+y\n");
    // Zulu is not among the ten built-in lists, so only the entries from the file can match here.
    const auto censor = built(QStringLiteral("Zulu"));
    // Read as a pattern, "x+y" would match "xxy" and miss the literal "x+y"; the expected text is
    // the reverse.
    EXPECT_EQ(censor->censor(QStringLiteral("abc x+y xxy")),
        QStringLiteral("abc ") + stars(3) + QStringLiteral(" xxy"));
    // An unescaped "(.*)" would hide this whole text.
    EXPECT_EQ(censor->censor(QStringLiteral("anything")), QStringLiteral("anything"));

    // A NUL before a digit must not become an octal escape.
    write_file(QByteArray("ab\0"
                          "1\n",
        5));
    const auto nul = built(QStringLiteral("Zulu"));
    // The file holds five bytes, the last a line feed, so the entry is four characters with the
    // NUL as the third. The explicit length above is needed because QByteArray would otherwise
    // stop at the NUL.
    const QString entry = QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("1");
    EXPECT_EQ(nul->censor(entry), stars(4));
}

TEST_F(CensorTest, AstralCharactersCountOnceAndFoldCase)
{
    // Deseret capital and small letters: outside the Basic Multilingual Plane.
    write_file(QStringLiteral("\U00010428bc\n").toUtf8());
    // The Deseret letter takes two UTF-16 units, so the match is four units long but three
    // characters, and three stars are expected. Counting with QString::size() would give one too
    // many.
    const QString text = QStringLiteral("\U00010400BC and more");
    EXPECT_EQ(built(QStringLiteral("English"))->censor(text), stars(3) + QStringLiteral(" and more"));
}

TEST_F(CensorTest, UnreadableOrNonUtf8FileAddsNothing)
{
    // One invalid sequence rejects the whole file, including the valid "damn" line before it.
    write_file("damn\n\xff\xfe hell\n");
    EXPECT_TRUE(read_blocklist_file(path()).isEmpty());
    write_file("damn\n\xc3"); // cut inside the last character
    EXPECT_TRUE(read_blocklist_file(path()).isEmpty());
    const auto censor = built(QStringLiteral("English"));
    // A rejected file costs only the user entries; the built-in list still applies.
    EXPECT_EQ(censor->censor(QStringLiteral("damn shit")), QStringLiteral("damn ") + stars(4));

    // A folder and a missing path both give an empty list.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
    EXPECT_TRUE(read_blocklist_file(dir_.filePath(QStringLiteral("folder"))).isEmpty());
    EXPECT_TRUE(read_blocklist_file(dir_.filePath(QStringLiteral("missing.txt"))).isEmpty());
}

TEST_F(CensorTest, EveryUnicodeLineBoundaryEndsAnEntryAndDuplicatesCollapse)
{
    // The separators tried are CR, CRLF, U+2028, U+2029, vertical tab, form feed, U+0085, U+001C
    // and LF. The leading byte order mark must not stick to "one", and the final "ONE" lower-cases
    // to an entry already present. The rest keep their order in the file.
    write_file(
        QStringLiteral("\uFEFFone\rtwo\r\nthree\u2028four\u2029five\vsix\fseven\u0085eight\x1cnine\nONE\n")
            .toUtf8());
    const QStringList expected = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
        QStringLiteral("four"), QStringLiteral("five"), QStringLiteral("six"), QStringLiteral("seven"),
        QStringLiteral("eight"), QStringLiteral("nine")};
    EXPECT_EQ(read_blocklist_file(path()), expected);
}

TEST_F(CensorTest, DefaultFileIsInTheHomeDirectory)
{
    // Has to exist before the default path is asked for and the censor is made, so that both use
    // the temporary home and not the real one.
    const TempHome home;
    EXPECT_EQ(BLOCKLIST_FILE(), home.file(QStringLiteral(".devidaz-azod-blocklist.txt")));
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "heck\n");
    Censor censor;
    censor.build_censor(QStringLiteral("English"), true);
    EXPECT_EQ(censor.censor(QStringLiteral("heck")), stars(4));
}

// Public word lists for several languages run to thousands of entries: every
// one applies, words and phrases alike, next to the built-in list.
TEST_F(CensorTest, TwentyThousandUserEntriesAllApply)
{
    // The fixed seed repeats the same entries from run to run with a given standard library.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> letter(0, 25);
    QByteArray file;
    for (int i = 0; i < 20000; ++i) {
        QByteArray word(10, 'a');
        for (char& c : word)
            c = static_cast<char>('a' + letter(rng));
        // Each fifth entry, starting with the first, is a phrase: ten letters, a space and the
        // first four letters again, 15 characters in all.
        file += (i % 5 == 0 ? word + " " + word.left(4) : word) + '\n';
    }
    // These come after the random entries, at positions 20000 to 20002 if no random entry repeats.
    // They give the cases below words with known neighbours, such as "bananas", which must pass.
    file += "banana\nhöl ö\nx+y\n";
    write_file(file);
    const auto censor = built(QStringLiteral("English"));
    ASSERT_NE(censor->filter(), nullptr);
    EXPECT_EQ(censor->filter()->dropped(), 0);
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("a Banana split"), QStringLiteral("a ") + stars(6) + QStringLiteral(" split")},
        {QStringLiteral("bananas, shit!"), QStringLiteral("bananas, ") + stars(4) + u'!'},
        {QStringLiteral("HÖL Ö and x+y"), stars(5) + QStringLiteral(" and ") + stars(3)},
        {QStringLiteral("banana_split banana2"), QStringLiteral("banana_split banana2")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(censor->censor(c.input), c.expected) << c.input.toStdString();
    // The first, the last and a phrase of the random entries.
    const QStringList entries = read_blocklist_file(path());
    // Entry 0 is a phrase, entry 1 a single word and entry 19999 the last random one. Upper case
    // also checks that case is ignored in a list of this size.
    for (const QString& entry : {entries[0], entries[1], entries[19999]})
        EXPECT_EQ(censor->censor(QStringLiteral("say ") + entry.toUpper()),
            QStringLiteral("say ") + stars(static_cast<int>(entry.size())))
            << entry.toStdString();
}

TEST_F(CensorTest, RebuildReplacesThePatternAsAWhole)
{
    Censor censor(path());
    censor.build_censor(QStringLiteral("English"), true);
    const auto english = censor.filter();
    censor.build_censor(QStringLiteral("Swedish"), true);
    // A reader holding the old pattern keeps a complete one.
    EXPECT_EQ(english->censor(QStringLiteral("shit skit")), stars(4) + QStringLiteral(" skit"));
    // The same text through both filters: the old one hides only the English word, the rebuilt one
    // only the Swedish word.
    EXPECT_EQ(censor.censor(QStringLiteral("shit skit")), QStringLiteral("shit ") + stars(4));
}

// A run's filters are built off the UI thread: until a language's is ready,
// its captions wait for it rather than pass with the last run's or none.
TEST_F(CensorTest, PendingFilterIsWaitedForAndReplacesTheOldOne)
{
    Censor censor(path());
    censor.build_censor(QStringLiteral("English"), true);
    std::promise<Censor::FilterPtr> swedish;
    // From here censor() waits for the promise, so calling it on this thread before set_value
    // would block forever. That is why the call below runs through std::async. The result is the
    // same whether that thread starts before or after the value is set.
    censor.set_pending(swedish.get_future().share());
    auto filtered
        = std::async(std::launch::async, [&censor] { return censor.censor(QStringLiteral("shit skit")); });
    swedish.set_value(build_language_filter(QStringLiteral("Swedish"), true, {}));
    EXPECT_EQ(filtered.get(), QStringLiteral("shit ") + stars(4));
    // The delivered filter stays in use for later calls.
    EXPECT_EQ(censor.censor(QStringLiteral("skit")), stars(4));
    // A synchronous build after it wins over it.
    censor.build_censor(QStringLiteral("English"), false);
    EXPECT_EQ(censor.filter(), nullptr);
}

TEST_F(CensorTest, BuildsReadTheFileOnceAndRebuildOnlyWhatChanged)
{
    write_file("heck\ndarn it\n");
    CensorBuilds builds(path());
    const QStringList languages = {QStringLiteral("English"), QStringLiteral("Swedish")};
    auto first = builds.build(languages, true);
    // The results come in the order of the requested languages, so index 0 is English and index 1
    // Swedish.
    ASSERT_EQ(first.size(), 2U);
    const auto english = first[0].get();
    const auto swedish = first[1].get();
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->censor(QStringLiteral("heck, darn it, shit skit")),
        stars(4) + QStringLiteral(", ") + stars(7) + QStringLiteral(", ") + stars(4)
            + QStringLiteral(" skit"));
    EXPECT_EQ(swedish->censor(QStringLiteral("heck skit")), stars(4) + u' ' + stars(4));

    // Nothing changed: the very filters built before.
    auto again = builds.build({QStringLiteral("Swedish"), QStringLiteral("English")}, true);
    // Compares pointers, not behaviour: equal pointers prove that nothing was rebuilt. The
    // languages are asked for in reverse, so the reuse goes by language and not by position.
    EXPECT_EQ(again[0].get(), swedish);
    EXPECT_EQ(again[1].get(), english);

    // The file changed: built anew from it.
    write_file("gosh\n");
    auto changed = builds.build(languages, true);
    EXPECT_NE(changed[0].get(), english);
    // "heck" passes again because the new file replaces the old entries instead of adding to them.
    EXPECT_EQ(changed[0].get()->censor(QStringLiteral("heck gosh")), QStringLiteral("heck ") + stars(4));

    // Off: nothing to wait for, nothing filtered.
    for (const auto& off : builds.build(languages, false))
        EXPECT_EQ(off.get(), nullptr);
}

TEST_F(CensorTest, WriterTrimsAndEndsWithOneLineBreak)
{
    struct Case {
        QString text;
        QByteArray file;
    };
    // Only the two ends of the whole text are trimmed: the inner blank line and the indent before
    // "hell" stay. Text that is all whitespace gives an empty file, without a line break.
    const std::vector<Case> cases = {
        {QStringLiteral("  # mine\ndamn\n\n  hell \n\n"), "# mine\ndamn\n\n  hell\n"},
        {QStringLiteral("fanø"), "fan\xc3\xb8\n"},
        {QString(), ""},
        {QStringLiteral(" \n\t "), ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_blocklist_file(path(), c.text));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.file) << c.text.toStdString();
    }
    // Reads what the last case left behind, an empty file, so this depends on the order of the
    // table.
    EXPECT_EQ(read_blocklist_file(path()), QStringList{});

    // Round trip through the reader, which lower-cases "Damn", skips the comment and keeps the
    // phrase as one entry.
    ASSERT_TRUE(write_blocklist_file(path(), QStringLiteral("Damn\n#x\nson of a bitch")));
    EXPECT_EQ(
        read_blocklist_file(path()), (QStringList{QStringLiteral("damn"), QStringLiteral("son of a bitch")}));
}

TEST_F(CensorTest, WriterReportsFailureAndLeavesNoFile)
{
    // The parent folder does not exist and the writer does not create it, so the write has to fail
    // with a message.
    const QString inside_missing = dir_.filePath(QStringLiteral("missing/blocklist.txt"));
    const auto written = write_blocklist_file(inside_missing, QStringLiteral("damn"));
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().isEmpty());
    EXPECT_FALSE(QFile::exists(inside_missing));
}
