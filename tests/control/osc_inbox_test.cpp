// The OSC inbox: a flood of commands costs the owner the newest of each kind,
// and language changes come one a second at most.
#include "control/osc_inbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using control_api::Action;
using namespace std::chrono_literals;

namespace {

OscCommand command(Action action, const QString& language = {})
{
    return {action, language};
}

OscCommand language(const char* name)
{
    return command(Action::Language, QString::fromUtf8(name));
}

const OscInbox::Clock::time_point T0 = OscInbox::Clock::time_point{} + 1h;

} // namespace

TEST(OscInbox, KeepsTheNewestOfEachKindInTheOrderTheNewestCame)
{
    OscInbox inbox;
    EXPECT_TRUE(inbox.put({command(Action::Start)})); // wakes the owner
    EXPECT_FALSE(inbox.put({command(Action::Mute)})); // joins the take already due
    inbox.put(
        {language("Spanish"), command(Action::Clear), command(Action::Stop)}); // the stop undoes the start
    inbox.put({command(Action::Unmute), language("German")});
    const std::vector<OscCommand> expected{
        command(Action::Clear), command(Action::Stop), command(Action::Unmute), language("German")};
    EXPECT_EQ(inbox.take(T0), expected);
    EXPECT_TRUE(inbox.take(T0).empty());
    EXPECT_TRUE(inbox.put({command(Action::Show)})); // the take is done: wake again
}

TEST(OscInbox, LanguageChangesComeOneASecondAtMostAndTheNewestWins)
{
    OscInbox inbox;
    inbox.put({language("Spanish")});
    EXPECT_EQ(inbox.take(T0), std::vector{language("Spanish")});
    EXPECT_FALSE(inbox.language_due());

    inbox.put({language("German"), language("French"), language("Polish"), command(Action::Mute)});
    // The mute goes at once; the language waits for its second.
    EXPECT_EQ(inbox.take(T0 + 300ms), std::vector{command(Action::Mute)});
    EXPECT_EQ(inbox.language_due(), T0 + 1s);
    EXPECT_TRUE(inbox.take(T0 + 999ms).empty());
    EXPECT_TRUE(inbox.put({language("Italian")})); // a waiting language does not stop a wake
    EXPECT_EQ(inbox.take(T0 + 1s), std::vector{language("Italian")});
    EXPECT_EQ(inbox.language_due(), std::nullopt);
    inbox.put({language("Dutch")});
    EXPECT_EQ(inbox.language_due(), T0 + 2s);
}

// A sender thread floods packet by packet while the owner takes: what the
// owner is given stays bounded by the kinds, whatever the flood.
TEST(OscInbox, AFloodFromAnotherThreadIsBounded)
{
    OscInbox inbox;
    std::thread sender([&inbox] {
        for (int i = 0; i < 20000; ++i)
            inbox.put({i % 2 ? language("Spanish") : command(i % 4 ? Action::Clear : Action::Show)});
    });
    int languages = 0;
    const auto take = [&](OscInbox::Clock::time_point now) {
        const auto due = inbox.take(now);
        EXPECT_LE(due.size(), 2U);
        languages += int(std::count(due.begin(), due.end(), language("Spanish")));
    };
    auto now = T0;
    for (int takes = 0; takes < 50; ++takes, now += 10ms)
        take(now);
    sender.join();
    take(now + 1s);
    // Half a second of takes, then one a second later: two changes at most.
    EXPECT_LE(languages, 2);
    EXPECT_GE(languages, 1);
}
