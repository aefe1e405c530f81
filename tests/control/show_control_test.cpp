// Show control and the operator's actions without any window or application:
// what an action does, and the state a show controller is told.
#include "control_rig.h"

#include "control/operator_actions.h"
#include "control/show_control.h"
#include "control/status_line.h"
#include "outputs/overlay_server.h"
#include "outputs/transcript_writer.h"
#include "secrets/keychain_thread.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "settings/settings_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <lo/lo.h>

#include <memory>
#include <string>

namespace {

using control_api::Action;
using ui_message::LinkState;

struct ControlRig : Rig {
    QTemporaryDir home;
    SettingsFile file{home.filePath(QStringLiteral("settings.json"))};
    SettingsWriter writer{file};
    KeychainThread keychain;
    OverlayServer overlay;
    StatusLine status{muted, flags.is_running};
    UiQueue notes;
    TranscriptWriter transcripts{notes, 1};
    OperatorActions actions{{config, writer, flags, muted, gain, ready, runs, {&captions}, playback,
        {&propresenter}, status, transcripts}};
    ShowControl control{{config, keychain, status, actions, runs, flags, ready, overlay}};

    // Carries out one action and returns its answer (a language change's
    // comes once its save is done).
    ControlServer::Answer act(Action action, const QString& language = {})
    {
        auto answer = std::make_shared<std::optional<ControlServer::Answer>>();
        control.act(action, language, [answer](ControlServer::Answer a) { *answer = a; });
        QElapsedTimer waited;
        waited.start();
        while (!answer->has_value() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(answer->has_value());
        return answer->value_or(ControlServer::Answer{});
    }
    nlohmann::json state() const { return nlohmann::json::parse(control.server().state_json()); }
    // Starts the HTTP listener, which is then told every change.
    void listen()
    {
        config.set("control_enabled", true);
        config.set("control_port", 0);
        control.apply_settings();
        QTRY_VERIFY_WITH_TIMEOUT(control.server().is_running(), 10000);
    }
};

TEST(OperatorActions, MuteClearAndLanguageSayWhatTheyDidAndSaveTheChoice)
{
    ControlRig rig;
    QSignalSpy muted(&rig.actions, &OperatorActions::muted_changed);
    QSignalSpy hidden(&rig.actions, &OperatorActions::captions_hidden_changed);
    QSignalSpy language(&rig.actions, &OperatorActions::language_changed);

    rig.actions.toggle_mute();
    EXPECT_TRUE(rig.muted);
    EXPECT_EQ(rig.status.status(), QStringLiteral("🔇 Muted — nothing is translated until you press Unmute"));
    rig.actions.toggle_mute();
    EXPECT_EQ(rig.status.status(), QStringLiteral("⚪ Ready — press ▶ Start"));
    EXPECT_EQ(muted.count(), 2);

    rig.actions.toggle_captions();
    EXPECT_TRUE(rig.captions.captions_hidden());
    EXPECT_EQ(hidden.takeFirst().at(0).toBool(), true);
    rig.actions.toggle_captions();
    EXPECT_FALSE(rig.actions.captions_hidden());

    rig.actions.choose_language(QStringLiteral("Swedish"));
    EXPECT_EQ(language.count(), 1);
    rig.actions.set_gain(1.23);
    EXPECT_DOUBLE_EQ(rig.gain.load(), 1.2);
    // A quit inside the gain's wait still saves it.
    rig.actions.flush_gain_save();
    ASSERT_TRUE(rig.writer.flush());
    const Json saved = rig.file.load();
    EXPECT_EQ(saved.value("target_language", ""), "Swedish");
    EXPECT_DOUBLE_EQ(saved.value("mic_gain", 0.0), 1.2);
}

TEST(ShowControl, ActionsAnswerTheNewStateAndRefuseAnUnknownLanguage)
{
    ControlRig rig;
    EXPECT_EQ(rig.act(Action::Mute).status, 200);
    rig.act(Action::Mute); // already so: nothing changes
    EXPECT_TRUE(rig.state()["muted"]);
    rig.act(Action::ToggleMute);
    EXPECT_FALSE(rig.state()["muted"]);

    rig.act(Action::Clear);
    EXPECT_TRUE(rig.state()["captions_hidden"]);
    EXPECT_EQ(rig.state()["status"]["text"], "Captions hidden — press ▷ Show to bring them back");
    rig.act(Action::Show);
    EXPECT_FALSE(rig.state()["captions_hidden"]);

    const auto answer = rig.act(Action::Language, QStringLiteral(" swedish"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["primary_language"], "Swedish");
    EXPECT_EQ(rig.act(Action::Language, QStringLiteral("Klingon")).status, 400);
    EXPECT_EQ(settings::target_language(rig.config), QStringLiteral("Swedish"));
}

// The speaker named over show control (or OSC, or the window) is in the
// state, one clean line, and in the transcript from the next caption on.
TEST(ShowControl, TheSpeakerNamedIsInTheStateAndTheTranscript)
{
    ControlRig rig;
    QSignalSpy named(&rig.actions, &OperatorActions::speaker_changed);
    rig.captions.add_sink(&rig.transcripts.lane_sink(0));
    rig.transcripts.start_run(rig.home.path(), {QStringLiteral("English")});
    rig.captions.start_run();
    rig.captions.on_transcript(QStringLiteral("Welcome "));
    rig.captions.on_turn_complete();

    EXPECT_EQ(rig.act(Action::Speaker, QStringLiteral("  Pastor\nAnn\t")).status, 200);
    EXPECT_EQ(rig.state()["speaker"], "Pastor Ann");
    rig.act(Action::Speaker, QStringLiteral("Pastor Ann ")); // the same: no change
    EXPECT_EQ(named.size(), 1);
    rig.captions.on_transcript(QStringLiteral("Let us pray "));
    rig.captions.on_turn_complete();
    rig.act(Action::Speaker, QString());
    EXPECT_TRUE(rig.state()["speaker"].is_null());
    rig.transcripts.end_run();
    rig.transcripts.wait_written();

    const QStringList files = QDir(rig.home.path()).entryList({QStringLiteral("*.txt")});
    ASSERT_EQ(files.size(), 1);
    QFile text(rig.home.filePath(files[0]));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(text.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Welcome")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] Pastor Ann: Let us pray")));
}

// The change holds for the session, but a caller told 200 would take it for
// a lasting one.
TEST(ShowControl, ALanguageThatCannotBeSavedIsNotAnsweredAsDone)
{
    ControlRig rig;
    QFile damaged(rig.file.path());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"target_language\": ");
    damaged.close();

    const auto answer = rig.act(Action::Language, QStringLiteral("German"));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["error"],
        "the language changed but could not be saved: the settings file cannot be written, so the change "
        "lasts only until Devidaz Azod is closed");
    EXPECT_EQ(settings::target_language(rig.config), QStringLiteral("German"));
    // The same language again saves nothing: the state, as ever.
    EXPECT_EQ(rig.act(Action::Language, QStringLiteral("German")).status, 200);
}

// A sender can put a thousand language changes in one datagram; each carried
// out would be a settings write and, during a run, a restart.
TEST(ShowControl, AnOscFloodOfLanguagesIsCarriedOutAsTheNewestOne)
{
    ControlRig rig;
    rig.config.set("osc_enabled", true);
    rig.config.set("osc_port", 0);
    rig.control.apply_settings();
    ASSERT_GT(rig.control.osc_port(), 0);
    QSignalSpy changes(&rig.actions, &OperatorActions::language_changed);

    // LO_TT_IMMEDIATE is a C compound literal, which C++ lacks.
    const lo_timetag immediate{0U, 1U};
    lo_bundle bundle = lo_bundle_new(immediate);
    const char* names[] = {"Spanish", "German", "French"};
    for (int i = 0; i < 1499; ++i) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, names[i % 3]);
        lo_bundle_add_message(bundle, "/devidaz/language", message);
    }
    lo_message last = lo_message_new();
    lo_message_add_string(last, "Swedish");
    lo_bundle_add_message(bundle, "/devidaz/language", last);
    lo_address to = lo_address_new("127.0.0.1", std::to_string(rig.control.osc_port()).c_str());
    ASSERT_GT(lo_send_bundle(to, bundle), 0);
    lo_address_free(to);
    lo_bundle_free_recursive(bundle);

    // One datagram is one take: the newest language alone.
    QTRY_COMPARE_WITH_TIMEOUT(settings::target_language(rig.config), QStringLiteral("Swedish"), 5000);
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(rig.writer.flush());
    EXPECT_EQ(rig.file.load().value("target_language", ""), "Swedish");
}

// The connection of each language is read from what the run reported, never
// from the status text: a one-language run's status does not name its language.
TEST(ShowControl, EachLanguagesConnectionIsWhatItsRunReported)
{
    ControlRig rig;
    rig.config.set("target_language", "English");
    rig.config.set("extra_target_languages", Json::array({"Spanish"}));
    rig.listen();
    const auto connections = [&rig] {
        std::vector<std::string> out;
        const nlohmann::json state = rig.state();
        for (const auto& language : state["languages"])
            out.push_back(language["connection"]);
        return out;
    };
    using Seen = std::vector<std::string>;
    EXPECT_EQ(connections(), (Seen{"off", "off"}));

    rig.flags.is_running = true;
    rig.status.start_languages({QStringLiteral("English"), QStringLiteral("Spanish")});
    EXPECT_EQ(connections(), (Seen{"connecting", "connecting"}));
    rig.status.set_link(0, LinkState::Live);
    rig.status.set_link(1, LinkState::Live);
    rig.status.set_link(0, LinkState::Reconnecting);
    rig.status.set_status(QStringLiteral("🟡 Connection lost — reconnecting…"));
    EXPECT_EQ(connections(), (Seen{"reconnecting", "live"}));
    // How far behind each language runs, as its lane reports it.
    const auto lags = [&rig] {
        std::vector<std::vector<double>> out;
        const nlohmann::json state = rig.state();
        for (const auto& language : state["languages"])
            out.push_back({language["lag_s"], language["caption_lag_s"], language["skipped_s"]});
        return out;
    };
    using Lags = std::vector<std::vector<double>>;
    EXPECT_EQ(lags(), (Lags{{0, 0, 0}, {0, 0, 0}}));
    rig.status.report(ui_message::LaneLag{1, 6.0, 9.0, 14.5, 0});
    rig.status.report(ui_message::LaneLag{2, 1.0, 1.0, 1.0, 0}); // no such language
    EXPECT_EQ(lags(), (Lags{{0, 0, 0}, {6, 9, 14.5}}));

    // A run that ends on a language's error leaves it failed; the run's end
    // says off for the others.
    rig.status.set_link(1, LinkState::Failed);
    rig.flags.is_running = false;
    rig.status.set_link(0, LinkState::Off);
    rig.status.set_link(1, LinkState::Off);
    EXPECT_EQ(connections(), (Seen{"off", "failed"}));
    EXPECT_EQ(lags(), (Lags{{0, 0, 0}, {0, 0, 14.5}})); // what it skipped stays said
    // The operator's Stop (or the next start) says off for every language.
    rig.status.stop_languages();
    EXPECT_EQ(connections(), (Seen{"off", "off"}));
}

} // namespace
