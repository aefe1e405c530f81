/*
 * Checks how a raw status string becomes the text and dot colour on show, using plain strings and
 * no window. One test feeds single statuses to derive_status; the other feeds compose_status,
 * which also weighs the mute and the standing notes. That second test keeps one StatusNotes object
 * throughout, so its later steps depend on the earlier ones.
 */
#include "control/status_line.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, DerivesTextAndDotColour)
{
    // A leading coloured circle is cut from the text and sets the colour: "🔴 " leaves empty text
    // and #ef4444. Other symbols stay in the text; 🔇 and 🔔 still choose a colour, the rest fall
    // back to the grey of ⚪.
    const struct {
        const char* status;
        const char* shown;
        const char* colour;
    } cases[] = {
        {"🟡 Connection lost — reconnecting…", "Connection lost — reconnecting…", "#f59e0b"},
        {"🟢 Speech → Icelandic | F1 settings", "Speech → Icelandic | F1 settings", "#22c55e"},
        {"🔴 ", "", "#ef4444"},
        {"⚪", "", "#8888a0"},
        {"⚪ Ready — press ▶ Start", "Ready — press ▶ Start", "#8888a0"},
        {"🔇 Muted — nothing is translated until you press Unmute",
            "🔇 Muted — nothing is translated until you press Unmute", "#f59e0b"},
        {"🔔 Update 1.17 available", "🔔 Update 1.17 available", "#8b5cf6"},
        {"Captions hidden — press ▷ Show to bring them back",
            "Captions hidden — press ▷ Show to bring them back", "#8888a0"},
        {"🖥 Caption window opened", "🖥 Caption window opened", "#8888a0"},
        {"", "", "#8888a0"},
    };
    for (const auto& c : cases) {
        const StatusView view = derive_status(QString::fromUtf8(c.status));
        EXPECT_EQ(view.text, QString::fromUtf8(c.shown)) << c.status;
        EXPECT_EQ(view.dot_colour, QString::fromUtf8(c.colour)) << c.status;
    }
}

TEST(StatusLine, ComposesTheMuteAndTheStandingNotes)
{
    StatusNotes notes;
    // Muting rewrites only a 🟢 status. The 🟡 row is amber either way, so its text alone proves
    // that the mute left it untouched.
    const struct {
        const char* status;
        bool muted_run;
        const char* shown;
        const char* colour;
    } without_notes[] = {
        {"🟢 Speech → Icelandic | F1", true, "🔇 Muted | Speech → Icelandic | F1", "#f59e0b"},
        {"🟢 Speech → Icelandic | F1", false, "Speech → Icelandic | F1", "#22c55e"},
        {"🟡 Connection lost", true, "Connection lost", "#f59e0b"}, // not the running status
    };
    for (const auto& c : without_notes) {
        const StatusView view = compose_status(QString::fromUtf8(c.status), c.muted_run, notes);
        EXPECT_EQ(view.text, QString::fromUtf8(c.shown)) << c.status;
        EXPECT_EQ(view.dot_colour, QString::fromUtf8(c.colour)) << c.status;
    }

    // set() returns whether anything changed: repeating b's text or emptying the absent c gives
    // false.
    EXPECT_TRUE(notes.set(QStringLiteral("a"), QStringLiteral("🔴 Port taken")));
    EXPECT_TRUE(notes.set(QStringLiteral("b"), QStringLiteral("🔔 Update")));
    EXPECT_FALSE(notes.set(QStringLiteral("b"), QStringLiteral("🔔 Update")));
    EXPECT_TRUE(notes.set(QStringLiteral("a"), QStringLiteral("🟡 Port taken")));
    EXPECT_FALSE(notes.set(QStringLiteral("c"), QString()));
    StatusView view = compose_status(QStringLiteral("🟢 Live"), false, notes);
    // Replacing a's text kept its place ahead of b.
    EXPECT_EQ(view.text, QStringLiteral("Live  ·  🟡 Port taken  ·  🔔 Update"));
    EXPECT_EQ(view.dot_colour, QStringLiteral("#22c55e"));
    view = compose_status(QStringLiteral("⚪ Ready"), false, notes);
    EXPECT_EQ(view.dot_colour, QStringLiteral("#f59e0b")) << "idle: the first note's colour";
    // An empty text removes the note, so b now leads and, with no status, stands without a
    // separator.
    EXPECT_TRUE(notes.set(QStringLiteral("a"), QString()));
    view = compose_status(QString(), false, notes);
    EXPECT_EQ(view.text, QStringLiteral("🔔 Update"));
    EXPECT_EQ(view.dot_colour, QStringLiteral("#8b5cf6"));
}

} // namespace
