#include "control_rig.h"

#include "settings/settings_keys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

// The run controller without any window: what a run's start and stop set,
// and the status texts the operator then sees.
namespace {

TEST(RunController, StartAndStopSetTheRunAndItsStatuses)
{
    Rig rig;
    rig.config.set("audio_out_enabled", true);
    QSignalSpy statuses(&rig.runs, &RunController::status_changed);
    QSignalSpy running(&rig.runs, &RunController::running_changed);
    QSignalSpy starting(&rig.runs, &RunController::run_starting);

    rig.runs.start_translation(3, QStringLiteral("Auto-detect"), QStringLiteral("German"));
    EXPECT_TRUE(rig.flags.is_running);
    EXPECT_EQ(rig.flags.run_gen, 1);
    EXPECT_EQ(rig.runs.current_device, 3);
    EXPECT_TRUE(rig.speak);
    EXPECT_EQ(rig.runs._running_status,
        QStringLiteral("🟢 Speech → German | 🔊 | F1 settings | F2 overlay | ESC quit"));
    ASSERT_EQ(statuses.count(), 1);
    EXPECT_EQ(statuses.at(0).at(0).toString(),
        QStringLiteral("🟡 Starting… speak when the status turns green"));
    EXPECT_EQ(running.count(), 1);
    EXPECT_EQ(starting.count(), 1);

    rig.runs.stop_translation();
    EXPECT_FALSE(rig.flags.is_running);
    ASSERT_EQ(statuses.count(), 2);
    EXPECT_EQ(statuses.at(1).at(0).toString(), QStringLiteral("⚪ Stopped — press ▶ Start to resume"));

    // A second Stop says nothing more.
    rig.runs.stop_translation();
    EXPECT_EQ(statuses.count(), 2);
    EXPECT_FALSE(running.last().at(0).toBool());
}

TEST(RunController, QuickStartFindsTheInputOffTheUiThreadAndStartsOnce)
{
    Rig rig;
    rig.config.set("target_language", "Swedish");
    rig.runs.quick_start();
    rig.runs.quick_start(); // a second press while the lookup runs starts nothing more
    EXPECT_TRUE(rig.runs.starting());
    QTRY_COMPARE_WITH_TIMEOUT(rig.flags.run_gen.load(), 1LL, 10000);
    EXPECT_FALSE(rig.runs.starting());
    EXPECT_TRUE(rig.runs.current_device.has_value());
    // The input in use is named: one of the rig's PulseAudio sources.
    EXPECT_FALSE(rig.runs.current_device_name.isEmpty());
    EXPECT_TRUE(rig.runs._running_status->startsWith(
        QStringLiteral("🟢 Speech → Swedish | 🎙 %1").arg(rig.runs.current_device_name)));
    QTest::qWait(200);
    EXPECT_EQ(rig.flags.run_gen, 1);

    // A restart keeps the device and its name.
    const QString name = rig.runs.current_device_name;
    rig.runs.restart_run(QStringLiteral("German"));
    EXPECT_EQ(rig.runs.current_device_name, name);
    EXPECT_TRUE(
        rig.runs._running_status->startsWith(QStringLiteral("🟢 Speech → German | 🎙 %1").arg(name)));
}

// The saved interface is unplugged: ▶ Start takes another input, says so,
// and keeps the saved choice for when it is back.
TEST(RunController, QuickStartSaysWhichInputStandsInForAMissingSavedOne)
{
    Rig rig;
    rig.config.set("audio_in_name", "Gone USB");
    QSignalSpy notes(&rig.runs, &RunController::device_substituted);
    rig.runs.quick_start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.flags.run_gen.load(), 1LL, 10000);
    ASSERT_EQ(notes.count(), 1);
    const QString note = QStringLiteral("Saved microphone 'Gone USB' not found — using 'scarlett_2i2'");
    EXPECT_EQ(notes.at(0).at(0).toString(), note);
    EXPECT_EQ(rig.runs.device_note, note);
    EXPECT_EQ(settings::audio_in_name(rig.config), QStringLiteral("Gone USB"));

    // Found again: no note.
    rig.runs.stop_translation();
    rig.config.set("audio_in_name", "builtin_mic");
    rig.runs.quick_start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.flags.run_gen.load(), 2LL, 10000);
    EXPECT_EQ(notes.count(), 1);
    EXPECT_FALSE(rig.runs.device_note.has_value());
}

} // namespace
