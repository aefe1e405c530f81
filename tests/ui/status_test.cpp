/*
 * Runs a table of UTF-8 status strings through derive_status and checks the two results that come
 * back together in a StatusView: the text left to show and the hex colour of the dot.
 */
#include "ui/status.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, DerivesTextAndDotColour)
{
    // A leading coloured circle is stripped along with the space after it, if any, while 🔇 and 🔔
    // set the colour yet stay in the text. Other text, even empty, gets the grey of ⚪.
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

} // namespace
