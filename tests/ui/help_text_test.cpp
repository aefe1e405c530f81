/*
 * Checks the guide's plain text for layout and wording. The layout tests work on a list of its
 * lines, split once and shared, and compare whole lines or line starts by their index. The wording
 * test searches the unsplit string instead, and since none of the phrases it looks for contains a
 * line break, each of them has to stand unbroken on one line of the guide.
 */
#include "ui/dialogs/help_text.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace dialogs {
namespace {

// Read at first use: HELP_TEXT lives in another translation unit.
const QStringList& lines()
{
    // The static local is filled on the first call, from inside a running test, when the globals
    // of the other translation unit have been initialised.
    static const QStringList split = HELP_TEXT.split(QLatin1Char('\n'));
    return split;
}

// Matches a whole line, not a part of one, and gives -1 when there is none.
qsizetype line_of(const QString& text)
{
    return lines().indexOf(text);
}

TEST(HelpText, TitleAndSectionsUnderlinedToTheirLengthInOrder)
{
    const QStringList& LINES = lines();
    ASSERT_EQ(LINES[0], QStringLiteral("DEVIDAZ AZOD — REAL-TIME SPEECH TRANSLATION"));
    // The title is 43 UTF-16 units long, the dash counting as one, so 43 equals signs are
    // expected.
    EXPECT_EQ(LINES[1], QString(LINES[0].size(), QLatin1Char('=')));
    const QStringList sections{QStringLiteral("QUICK START"),
        QStringLiteral("CAPTION SCREEN (fullscreen output — no ProPresenter needed)"),
        QStringLiteral("PROPRESENTER SETUP (captions on projector & stage screen)"),
        QStringLiteral("OBS / LIVESTREAM CAPTIONS"), QStringLiteral("TRANSLATED AUDIO OUTPUT"),
        QStringLiteral("PROFANITY FILTER"), QStringLiteral("ABOUT AI TRANSLATION"),
        QStringLiteral("AI INSTRUCTIONS"), QStringLiteral("FILES")};
    // Row 1 is the title's underline, so the first section has to start at row 2 or later. A
    // missing heading gives -1 and fails the same comparison as one that is out of order.
    qsizetype previous = 1;
    for (const QString& heading : sections) {
        const qsizetype at = line_of(heading);
        ASSERT_GT(at, previous) << heading.toStdString();
        EXPECT_EQ(LINES[at + 1], QString(heading.size(), QLatin1Char('-'))) << heading.toStdString();
        if (heading != sections.first()) {
            EXPECT_TRUE(LINES[at - 1].isEmpty() && LINES[at - 2].isEmpty()) << heading.toStdString();
        }
        previous = at;
    }
    // Run-in and sub-headings stand without an underline.
    for (const char* start :
        {"MAIN BAR: ", "KEYS: F1 settings · F2 transparent overlay · F3 Clear/Show · F4 Mute ·",
            "METHOD 1 — Prop with web overlay (recommended)", "METHOD 2 — audience Message (alternative)",
            "STAGE SCREEN (speaker captions — works with both methods)", "Troubleshooting",
            "Step 1 — Enable in Devidaz Azod", "Step 2 — Add to OBS"}) {
        // These headings are found by their start, because some go on with running text on the
        // same line.
        const auto it = std::find_if(LINES.begin(), LINES.end(),
            [&](const QString& line) { return line.startsWith(QString::fromUtf8(start)); });
        ASSERT_NE(it, LINES.end()) << start;
        EXPECT_FALSE((it + 1)->startsWith(QLatin1StringView("--"))) << start;
    }
}

TEST(HelpText, LinesAreHandWrappedAndBulletsIndented)
{
    const QStringList& LINES = lines();
    for (const QString& line : LINES) {
        EXPECT_LE(line.size(), 75) << line.toStdString();
        if (line.trimmed().startsWith(u'•')) {
            // The line was recognised after trimming, so a bullet with the wrong indent still gets
            // here and fails. Two spaces, the bullet and one space make four columns, hence the
            // four spaces asked of a continuation line below.
            EXPECT_TRUE(line.startsWith(QStringLiteral("  • "))) << line.toStdString();
        }
    }
    // A continuation line of a bullet is indented to the item's text.
    const qsizetype at = LINES.indexOf(QStringLiteral("  • Escape in the caption window closes it."));
    ASSERT_GT(at, 0);
    EXPECT_TRUE(LINES[at - 1].startsWith(QStringLiteral("    ")));
}

TEST(HelpText, NamesWhatTheProgramShows)
{
    for (const char* text :
        {"▶ Start", "⏹ Stop", "✕ Clear", "▷ Show", "🔇 Mute", "🖥 Screen", "⚙ Settings", "? Help",
            "📖 Guide", "🔊 Speak", "▶  Start Translation", "http://localhost:8899/",
            "http://192.168.1.50:8899/", "?text=Hello", "?size=5", "?color=ffffff", "?bg=000000", "?bg=none",
            "?bgopacity=0.45", "?bottom=6", "http://localhost:8899/?size=4&bg=none", "\"Translation\"",
            "Enable Network", "could not list messages", "1920 x 1080", "2.5 s", "✱✱✱✱", "\"slutet\"",
            "Language & AI", "ProPresenter / OBS", "Hide profanity in captions (recommended)",
            "Speak the translation with an AI voice", "Stage only (speaker screen)",
            "Caption web overlay — ProPresenter Prop & OBS (recommended)",
            "Publish captions online (hosted overlay link — see the portal)",
            "Send captions to ProPresenter (Messages / stage display)",
            "Instructions to the AI (context, tone, rules):", "Settings/config:  ~/.devidaz-azod-config.json",
            "Extra blocked words:  ~/.devidaz-azod-blocklist.txt", "every 10 minutes", "BlackHole, Loopback"})
        EXPECT_TRUE(HELP_TEXT.contains(QString::fromUtf8(text))) << text;
    // The guide names no product but this one.
    const QString enable = QStringLiteral("Step 1 — Enable in ");
    // The search resumes one character after each hit and ends when indexOf gives -1.
    for (qsizetype at = HELP_TEXT.indexOf(enable); at >= 0; at = HELP_TEXT.indexOf(enable, at + 1))
        EXPECT_EQ(HELP_TEXT.mid(at + enable.size(), 12), QStringLiteral("Devidaz Azod"));
}

} // namespace
} // namespace dialogs
