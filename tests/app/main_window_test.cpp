#include "app/translation_display.h"
#include "captions/caption_constants.h"
#include "control/show_control.h"
#include "control/status_line.h"
#include "ui/caption_screen.h"
#include "ui/level_meter.h"
#include "ui/main_window.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace {

const QString SETTINGS = QStringLiteral(".devidaz-azod-config.json");
const QString GLOSSARY = QStringLiteral(".devidaz-azod-glossary.txt");

class MainWindowTest : public ::testing::Test {
protected:
    TempHome home;

    std::unique_ptr<TranslationDisplay> make(const QByteArray& settings = {})
    {
        if (!settings.isNull())
            home.write(SETTINGS, settings);
        TranslationDisplay::Options options;
        options.settings_path = home.file(SETTINGS);
        options.glossary_path = home.file(GLOSSARY);
        options.resource_dir = qEnvironmentVariable("DZ_SOURCE_DIR");
        options.check_for_update = false;
        return std::make_unique<TranslationDisplay>(options);
    }

    static QString caption_text(TranslationDisplay& d)
    {
        return d.root()->widgets().text_display->toPlainText();
    }
};

TEST_F(MainWindowTest, FirstStartShowsTheSpecifiedWindow)
{
    auto d = make();
    MainWindow& w = *d->root();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Devidaz Azod"));
    EXPECT_EQ(w.size(), QSize(1200, 400));
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(w.widgets().lang_menu->currentText(), QStringLiteral("Icelandic"));
    EXPECT_FALSE(w.widgets().speak_chk->isChecked());
    EXPECT_EQ(w.widgets().gain_scale->value(), 10);
    EXPECT_EQ(w.widgets().gain_label->text(), QStringLiteral("Mic gain 1.0×"));
    EXPECT_EQ(d->status_line.view().text,
        QStringLiteral("Ready — press ▶ Start | F2 overlay | F11 fullscreen | ESC quit"));
    EXPECT_EQ(w.widgets().status_dot->colour(), QColor(QStringLiteral("#8888a0")));
    EXPECT_TRUE(w.widgets().start_btn->isEnabled());
    EXPECT_FALSE(w.widgets().stop_btn->isEnabled());
    EXPECT_EQ(w.widgets().text_display->font().family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(w.widgets().text_display->font().pointSize(), 36);
    EXPECT_TRUE(w.widgets().text_display->font().bold());
}

TEST_F(MainWindowTest, ControlBarWidgetsStandInOrder)
{
    auto d = make();
    MainWindow& w = *d->root();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QList<QWidget*> first = {w.widgets().brand, w.widgets().start_btn, w.widgets().stop_btn,
        w.widgets().clear_btn, w.widgets().mute_btn, w.widgets().screen_btn, w.widgets().audience_btn,
        w.widgets().settings_btn, w.widgets().help_btn, w.widgets().guide_btn};
    const QStringList texts
        = {QStringLiteral("▶ Start"), QStringLiteral("⏹ Stop"), QStringLiteral("✕ Clear"),
            QStringLiteral("🔇 Mute"), QStringLiteral("🖥 Screen"), QStringLiteral("📱 Audience"),
            QStringLiteral("⚙ Settings"), QStringLiteral("? Help"), QStringLiteral("📖 Guide")};
    for (int i = 1; i < first.size(); ++i) {
        EXPECT_LT(first[i - 1]->mapTo(&w, QPoint()).x(), first[i]->mapTo(&w, QPoint()).x()) << i;
        EXPECT_EQ(static_cast<QPushButton*>(first[i])->text(), texts[i - 1]);
    }
    // Audio row: language and Speak at the left, then gain label, slider, meter at the right.
    const QList<QWidget*> audio = {w.widgets().lang_menu, w.widgets().speak_chk, w.widgets().gain_label,
        w.widgets().gain_scale, w.widgets().level_canvas};
    for (int i = 1; i < audio.size(); ++i)
        EXPECT_LT(audio[i - 1]->mapTo(&w, QPoint()).x(), audio[i]->mapTo(&w, QPoint()).x()) << i;
    EXPECT_EQ(w.widgets().level_canvas->mapTo(&w, QPoint()).x() + w.widgets().level_canvas->width() + 12,
        w.width());
    EXPECT_EQ(w.widgets().level_canvas->size(), QSize(110, 12));
    // Rows stack: buttons, audio, status; the caption area sits above the bar.
    EXPECT_LT(w.widgets().start_btn->mapTo(&w, QPoint()).y(), w.widgets().lang_menu->mapTo(&w, QPoint()).y());
    EXPECT_LT(w.widgets().lang_menu->mapTo(&w, QPoint()).y(), w.widgets().status->mapTo(&w, QPoint()).y());
    EXPECT_LT(w.widgets().text_display->geometry().bottom(), w.widgets().controls->geometry().top());
}

TEST_F(MainWindowTest, TheStoredGainConvertsOrFallsBack)
{
    const struct {
        const char* file;
        int slider;
    } cases[] = {{R"({"mic_gain": "2.5"})", 25}, {R"({"mic_gain": "loud"})", 10},
        {R"({"mic_gain": null})", 10}, {R"({"mic_gain": 0.1})", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(make(c.file)->root()->widgets().gain_scale->value(), c.slider) << c.file;
}

TEST_F(MainWindowTest, SavedSettingsSetTheStartValues)
{
    auto d = make(R"({"target_language": "Icelandic", "audio_out_enabled": 1, "mic_gain": 7})");
    EXPECT_TRUE(d->root()->widgets().speak_chk->isChecked());
    EXPECT_EQ(d->root()->widgets().gain_scale->value(), 50);
}

TEST_F(MainWindowTest, TheSlidersStartReportIsSavedOnceAfterTheDebounce)
{
    auto d = make(R"({"mic_gain": 1.23, "keep": "me"})");
    d->root()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d->root()));
    EXPECT_EQ(d->root()->widgets().gain_label->text(), QStringLiteral("Gain 1.2×"));
    EXPECT_DOUBLE_EQ(d->mic_gain.load(), 1.2);
    // A burst of moves writes once, 600 ms after the last.
    for (int v : {15, 20, 25, 30})
        d->root()->widgets().gain_scale->setValue(v);
    EXPECT_EQ(home.read(SETTINGS), R"({"mic_gain": 1.23, "keep": "me"})");
    QTRY_COMPARE_WITH_TIMEOUT(home.read(SETTINGS), QByteArray(R"({"mic_gain": 3.0, "keep": "me"})"), 2000);
    EXPECT_EQ(d->root()->widgets().gain_label->text(), QStringLiteral("Gain 3.0×"));
}

TEST_F(MainWindowTest, QuitWritesAPendingGainSave)
{
    auto d = make();
    d->root()->widgets().gain_scale->setValue(42);
    d->quit();
    EXPECT_EQ(home.read(SETTINGS), R"({"mic_gain": 4.2})");
}

TEST_F(MainWindowTest, TheCaptionAreaShowsTheLanguageOfTheRunChosenForIt)
{
    auto d = make();
    const QComboBox* shown = d->root()->widgets().shown_language;
    EXPECT_TRUE(shown->isHidden());
    emit d->run_controller->run_languages({QStringLiteral("English"), QStringLiteral("Spanish")}, QString());
    EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(shown->count(), 2);
    auto say = [&d](const char* english, const char* spanish) {
        d->text_queue.push(ui_message::Caption{QString::fromUtf8(english), 0});
        d->text_queue.push(ui_message::Caption{QString::fromUtf8(spanish), 1});
        d->drain_queue();
    };
    say(" Hello", " Hola");
    EXPECT_EQ(caption_text(*d), QStringLiteral(" Hello"));
    // Another language: the area starts over in it.
    emit d->root()->widgets().shown_language->activated(1);
    say(" friends", " amigos");
    EXPECT_EQ(caption_text(*d), QStringLiteral(" amigos"));
    // A new run shows its primary; with one language there is nothing to choose.
    emit d->run_controller->run_languages({QStringLiteral("English")}, QStringLiteral("Ignored in x: y"));
    EXPECT_TRUE(shown->isHidden());
    say(" again", " otra vez");
    EXPECT_EQ(caption_text(*d), QStringLiteral(" amigos again"));
    EXPECT_TRUE(d->status_line.view().text.contains(QStringLiteral("Ignored in x: y")));
}

// Each language's captions get its own corrections, from the run's start and
// again when the file is saved; bad lines are counted beside the status.
TEST_F(MainWindowTest, EachLanguageGetsItsGlossaryAndASavedFileAppliesAtOnce)
{
    home.write(GLOSSARY, "English: holy communion => Holy Communion\nSpanish: cena => Cena\n");
    auto d = make(R"({"target_language": "English"})");
    const auto lane_captions = [&d](int lane) -> CaptionPipeline& { return *d->captions[std::size_t(lane)]; };
    const auto said = [&](int lane, const char* text) {
        lane_captions(lane).on_transcript(QString::fromUtf8(text));
        return lane_captions(lane).reported_caption();
    };
    // Read and compiled off the UI thread.
    QTRY_VERIFY_WITH_TIMEOUT(lane_captions(0).state().glossary() != nullptr, 5000);
    EXPECT_EQ(said(0, "the holy communion and cena "), QStringLiteral("the Holy Communion and cena"));
    emit d->run_controller->run_languages({QStringLiteral("English"), QStringLiteral("Spanish")}, QString());
    QTRY_VERIFY_WITH_TIMEOUT(lane_captions(1).state().glossary() != nullptr, 5000);
    EXPECT_EQ(said(1, "la holy communion y cena "), QStringLiteral("la holy communion y Cena"));

    const auto before = lane_captions(1).state().glossary();
    home.write(GLOSSARY, "Spanish: cena => CENA\nSpanish cena\n");
    QTRY_VERIFY_WITH_TIMEOUT(
        d->status_line.view().text.contains(QStringLiteral("🟡 Glossary: 1 line skipped (line 2)")), 5000);
    // The note comes with the file; each language's glossary is compiled
    // from it afterwards, on a background thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        lane_captions(1).state().glossary() != nullptr && lane_captions(1).state().glossary() != before,
        5000);
    lane_captions(1).on_turn_complete();
    EXPECT_EQ(said(1, "cena "), QStringLiteral("CENA"));
}

TEST_F(MainWindowTest, NoSettingsFileIsCreatedWithin1sOfShowing)
{
    auto d = make();
    d->root()->show();
    QTRY_COMPARE_WITH_TIMEOUT(home.read(SETTINGS), QByteArray(R"({"mic_gain": 1.0})"), 1500);
    EXPECT_EQ(file_mode(home.file(SETTINGS)), 0600u);
}

TEST_F(MainWindowTest, DrainShowsStatusesAndAppendsCaptions)
{
    auto d = make();
    d->text_queue.push(ui_message::Caption{QStringLiteral(" Hello")});
    d->text_queue.push(ui_message::Status{QStringLiteral("Connection lost — reconnecting…")});
    d->text_queue.push(ui_message::Caption{QStringLiteral(" world")});
    d->drain_queue();
    EXPECT_EQ(caption_text(*d), QStringLiteral(" Hello world"));
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("Connection lost — reconnecting…"));
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), QColor(QStringLiteral("#f59e0b")));

    d->text_queue.push(ui_message::Error{});
    d->drain_queue();
    EXPECT_EQ(d->status_line.view().text, QString());
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), QColor(QStringLiteral("#ef4444")));

    // A caption is shown as text whatever it starts with.
    d->text_queue.push(ui_message::Caption{QStringLiteral(" [STATUS]x")});
    d->drain_queue();
    EXPECT_EQ(caption_text(*d), QStringLiteral(" Hello world [STATUS]x"));
    EXPECT_EQ(d->status_line.view().text, QString());
}

TEST_F(MainWindowTest, OkShowsTheRunningStatusOnlyDuringARun)
{
    auto d = make();
    d->text_queue.push(ui_message::Ready{});
    d->drain_queue();
    EXPECT_EQ(d->status_line.status(),
        QStringLiteral("⚪ Ready — press ▶ Start | F2 overlay | F11 fullscreen | ESC quit"));

    d->run_controller->_running_status
        = QStringLiteral("🟢 Speech → Icelandic | F1 settings | F2 overlay | ESC quit");
    d->text_queue.push(ui_message::Ready{});
    d->drain_queue();
    EXPECT_EQ(d->status_line.view().text,
        QStringLiteral("Ready — press ▶ Start | F2 overlay | F11 fullscreen | ESC quit"))
        << "a stopped run's late Ready changes nothing";

    d->run_flags.is_running = true;
    d->text_queue.push(ui_message::Ready{});
    d->drain_queue();
    EXPECT_EQ(d->status_line.view().text,
        QStringLiteral("Speech → Icelandic | F1 settings | F2 overlay | ESC quit"));
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), QColor(QStringLiteral("#22c55e")));
}

TEST_F(MainWindowTest, HiddenCaptionsAreDroppedButStatusesStillShow)
{
    auto d = make();
    d->root()->widgets().clear_btn->click();
    EXPECT_EQ(d->root()->widgets().clear_btn->text(), QStringLiteral("▷ Show"));
    EXPECT_EQ(d->status_line.status(), QStringLiteral("Captions hidden — press ▷ Show to bring them back"));
    d->text_queue.push(ui_message::Caption{QStringLiteral("dropped ")});
    d->text_queue.push(ui_message::Status{QStringLiteral("still shown")});
    d->drain_queue();
    EXPECT_EQ(caption_text(*d), QString());
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("still shown"));
    d->root()->widgets().clear_btn->click();
    EXPECT_EQ(d->root()->widgets().clear_btn->text(), QStringLiteral("✕ Clear"));
    EXPECT_EQ(d->status_line.status(), QStringLiteral("⚪ Ready — press ▶ Start"));
    d->text_queue.push(ui_message::Caption{QStringLiteral("back")});
    d->drain_queue();
    EXPECT_EQ(caption_text(*d), QStringLiteral("back"));
}

TEST_F(MainWindowTest, AClippedChunkLightsTheClipLightForAWhile)
{
    auto d = make();
    const auto* bar = d->root()->widgets().level_canvas;
    EXPECT_FALSE(bar->clip());
    d->audio_clipped = true; // as the audio sender sets it
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->clip(); }, 1000));
    EXPECT_FALSE(d->audio_clipped.load()); // taken by the meter
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->clip(); }, 4000)); // held, then off
}

TEST_F(MainWindowTest, MuteAndUnmuteWithoutARun)
{
    auto d = make();
    d->root()->widgets().mute_btn->click();
    EXPECT_TRUE(d->muted);
    EXPECT_EQ(d->root()->widgets().mute_btn->text(), QStringLiteral("🔴 Unmute"));
    EXPECT_EQ(
        d->status_line.view().text, QStringLiteral("🔇 Muted — nothing is translated until you press Unmute"));
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), QColor(QStringLiteral("#f59e0b")));
    d->root()->widgets().mute_btn->click();
    EXPECT_FALSE(d->muted);
    EXPECT_EQ(d->root()->widgets().mute_btn->text(), QStringLiteral("🔇 Mute"));
    EXPECT_EQ(d->status_line.status(), QStringLiteral("⚪ Ready — press ▶ Start"));
}

TEST_F(MainWindowTest, KeysWorkInTheMainWindow)
{
    // Without the notice: on a busy machine it would open before the keys
    // are pressed and take them.
    auto d = make(R"({"ai_notice_shown": true})");
    MainWindow& w = *d->root();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    QTest::keyClick(&w, Qt::Key_F2);
    EXPECT_FALSE(d->root()->overlay_mode());
    EXPECT_EQ(d->status_line.view().text,
        QStringLiteral("Transparency not supported: overlay not supported on this OS"));
    EXPECT_EQ(w.widgets().status_dot->colour(), QColor(QStringLiteral("#ef4444")));
    EXPECT_TRUE(w.widgets().controls->isVisible());

    QTest::keyClick(&w, Qt::Key_F11);
    EXPECT_TRUE(w.windowState() & Qt::WindowFullScreen);
    QTest::keyClick(&w, Qt::Key_F11);
    EXPECT_FALSE(w.windowState() & Qt::WindowFullScreen);

    // Escape ends the event loop with status 0.
    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(MainWindowTest, TheCloseButtonQuits)
{
    auto d = make();
    d->root()->show();
    QTimer::singleShot(0, d->root(), [&d] { d->root()->close(); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace

namespace {

TEST_F(MainWindowTest, EnabledOutputsStartWithTheApplication)
{
    auto d = make(
        R"({"obs_enabled": true, "obs_port": "0", "cloud_overlay_enabled": true, "relay_url": "http://127.0.0.1:9/caption"})");
    EXPECT_TRUE(d->overlay_server.is_running());
    EXPECT_EQ(d->cloud_relay.live_workers(), 1);
}

TEST_F(MainWindowTest, StandingFaultsStayBesideEveryStatus)
{
    auto first = make(R"({"obs_enabled": true, "obs_port": "0"})");
    const int port = first->overlay_server.port();
    auto d = make(QStringLiteral(R"({"obs_enabled": true, "obs_port": "%1"})").arg(port).toUtf8());
    const QString taken = QStringLiteral("OBS server could not start on port %1: ").arg(port);
    const QColor amber(QStringLiteral("#f59e0b"));
    const QColor green(QStringLiteral("#22c55e"));
    EXPECT_FALSE(d->overlay_server.is_running());
    EXPECT_TRUE(d->status_line.view().text.contains(taken)) << d->status_line.view().text.toStdString();
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), amber) << "idle: the fault colours the dot";

    // A run's statuses come and go; the fault stays after them.
    d->run_flags.is_running = true;
    for (const char* status :
        {"🟡 Starting… speak when the status turns green", "🟢 Speech → Icelandic | F1"}) {
        d->status_line.set_status(QString::fromUtf8(status));
        EXPECT_TRUE(d->status_line.view().text.startsWith(derive_status(QString::fromUtf8(status)).text))
            << status;
        EXPECT_TRUE(d->status_line.view().text.contains(taken)) << status;
    }
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), green) << "the run's own colour";

    // Worker threads post notes; ProPresenter's and the update's join the line.
    d->text_queue.push(
        ui_message::Note{QStringLiteral("propresenter"), QStringLiteral("🟡 ProPresenter send failed: x")});
    d->status_line.set_note(QString(ui_message::NOTE_UPDATE), QStringLiteral("🔔 Update 9 available"));
    d->drain_queue();
    EXPECT_EQ(d->status_line.view().text.count(QStringLiteral("  ·  ")), 3);
    EXPECT_TRUE(d->status_line.view().text.contains(QStringLiteral("🔔 Update 9 available")));
    EXPECT_TRUE(d->status_line.view().text.contains(QStringLiteral("ProPresenter send failed: x")));
    d->text_queue.push(ui_message::Note{QStringLiteral("propresenter"), QString()});
    d->drain_queue();
    EXPECT_FALSE(d->status_line.view().text.contains(QStringLiteral("ProPresenter")));

    // The overlay starts once its port is free: its note goes.
    first.reset();
    d->apply_output_settings();
    EXPECT_TRUE(d->overlay_server.is_running());
    EXPECT_FALSE(d->status_line.view().text.contains(taken));
    d->run_flags.is_running = false;
}

TEST_F(MainWindowTest, AMutedRunSaysSoWhateverShowsTheRunningStatus)
{
    auto d = make(R"({"ai_notice_shown": true})");
    const QColor amber(QStringLiteral("#f59e0b"));
    const QColor green(QStringLiteral("#22c55e"));
    const QString running = QStringLiteral("Speech → Icelandic | F1 settings | F2 overlay | ESC quit");
    d->run_controller->_running_status = QStringLiteral("🟢 ") + running;
    d->run_flags.is_running = true;
    d->_session_ready = true;

    // Muting a live run keeps what the run does in view.
    d->root()->widgets().mute_btn->click();
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("🔇 Muted | ") + running);
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), amber);
    // A reconnection's Ready, Show after Clear: the running status comes back muted.
    d->text_queue.push(ui_message::Status{QStringLiteral("Connection lost — reconnecting…")});
    d->text_queue.push(ui_message::Ready{});
    d->drain_queue();
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("🔇 Muted | ") + running);
    d->root()->widgets().clear_btn->click();
    d->root()->widgets().clear_btn->click();
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("🔇 Muted | ") + running);
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), amber);

    d->root()->widgets().mute_btn->click();
    EXPECT_EQ(d->status_line.view().text, running);
    EXPECT_EQ(d->root()->widgets().status_dot->colour(), green);
    d->run_flags.is_running = false;
}

TEST_F(MainWindowTest, TheFirstRunNoticeWaitsWhileARunIsOn)
{
    auto d = make(R"({"mic_gain": 1.0})");
    d->run_flags.is_running = true;
    QTest::qWait(2000); // past the notice's time and one recheck
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    d->run_flags.is_running = false;
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, 3000);
    QApplication::activeModalWidget()->close();
}

TEST_F(MainWindowTest, TheScreenButtonOpensAndClosesTheCaptionWindow)
{
    auto d = make();
    d->root()->widgets().screen_btn->click();
    ASSERT_NE(d->caption_screen()->window(), nullptr);
    EXPECT_TRUE(d->status_line.status().startsWith(QStringLiteral("🖥 ")));
    d->caption_screen()->close_caption_screen();
    EXPECT_EQ(d->status_line.status(), QStringLiteral("⚪ Ready — press ▶ Start"));
}

} // namespace

namespace {

TEST_F(MainWindowTest, LanguageChoiceWithoutARunOnlySavesIt)
{
    auto d = make(R"({"mic_gain": 1.0})");
    QComboBox* menu = d->root()->widgets().lang_menu;
    EXPECT_EQ(menu->count(), 78);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Afrikaans"));
    menu->setCurrentText(QStringLiteral("Swedish"));
    emit menu->activated(menu->currentIndex());
    QTRY_COMPARE_WITH_TIMEOUT(
        home.read(SETTINGS), QByteArray(R"({"mic_gain": 1.0, "target_language": "Swedish"})"), 2000);
    EXPECT_FALSE(d->run_flags.is_running);
    EXPECT_EQ(d->run_flags.run_gen, 0);
}

TEST_F(MainWindowTest, SpeakToggleWithoutARunOnlySavesIt)
{
    auto d = make(R"({"mic_gain": 1.0})");
    d->root()->widgets().speak_chk->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        home.read(SETTINGS), QByteArray(R"({"mic_gain": 1.0, "audio_out_enabled": true})"), 2000);
    EXPECT_FALSE(d->run_flags.is_running);
}

TEST_F(MainWindowTest, StopWithoutARunKeepsTheStatus)
{
    auto d = make();
    d->run_controller->stop_translation();
    EXPECT_EQ(d->status_line.status(),
        QStringLiteral("⚪ Ready — press ▶ Start | F2 overlay | F11 fullscreen | ESC quit"));
    EXPECT_TRUE(d->root()->widgets().start_btn->isEnabled());
    EXPECT_FALSE(d->root()->widgets().stop_btn->isEnabled());
}

} // namespace

namespace {

TEST_F(MainWindowTest, ASettingsResultIsAppliedAndStartsARun)
{
    auto d = make(R"({"mic_gain": 1.0, "live_api_url": "ws://127.0.0.1:9"})");
    Json result = Json::object();
    result["device_index"] = 0;
    result["audio_in_device"] = 0;
    result["source_language"] = "Swedish";
    result["target_language"] = "German";
    result["audio_out_enabled"] = true;
    result["pp_enabled"] = false;
    result["pp_max_chars"] = 30;
    result["obs_enabled"] = false;
    d->apply_settings_result(result);
    EXPECT_EQ(d->root()->widgets().lang_menu->currentText(), QStringLiteral("German"));
    EXPECT_TRUE(d->root()->widgets().speak_chk->isChecked());
    EXPECT_EQ(d->config.get("device_index"), Json(0));
    EXPECT_EQ(d->propresenter.pp_max_chars(), 30);
    EXPECT_TRUE(d->run_flags.is_running);
    EXPECT_EQ(d->run_flags.run_gen, 1);
    EXPECT_EQ(d->run_controller->current_device, 0);
    EXPECT_EQ(d->run_controller->_running_status,
        QStringLiteral("🟢 Swedish → German | 🔊 | F1 settings | F2 overlay | ESC quit"));
    // Applying writes nothing: the dialog has merge-written already.
    EXPECT_EQ(home.read(SETTINGS), R"({"mic_gain": 1.0, "live_api_url": "ws://127.0.0.1:9"})");
    d->run_controller->stop_translation();
    EXPECT_EQ(d->status_line.status(), QStringLiteral("⚪ Stopped — press ▶ Start to resume"));
}

TEST_F(MainWindowTest, TheFirstRunNoticeShowsOnceAndIsRemembered)
{
    auto d = make(R"({"mic_gain": 1.0})");
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, 3000);
    QWidget* notice = QApplication::activeModalWidget();
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Om AI-översättning / About AI translation"));
    notice->close();
    QTRY_COMPARE_WITH_TIMEOUT(
        home.read(SETTINGS), QByteArray(R"({"mic_gain": 1.0, "ai_notice_shown": true})"), 2000);

    auto again = make(R"({"ai_notice_shown": true})");
    QTest::qWait(1200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, HelpOpensAWindowPerPress)
{
    auto d = make(R"({"ai_notice_shown": true})");
    const auto help_windows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->windowTitle() == QStringLiteral("Devidaz Azod — Help") && w->isVisible();
        return n;
    };
    d->root()->widgets().help_btn->click();
    d->root()->widgets().help_btn->click();
    EXPECT_EQ(help_windows(), 2);
}

TEST_F(MainWindowTest, ShowControlActsAsTheMainWindowsControlsDo)
{
    using control_api::Action;
    auto d = make(R"({"mic_gain": 1.0})");
    auto answers = std::make_shared<std::vector<ControlServer::Answer>>();
    // A language change is answered once it is saved.
    const auto act = [&](Action action, const QString& language = {}) {
        const std::size_t before = answers->size();
        d->show_control->act(action, language, [answers](ControlServer::Answer a) { answers->push_back(a); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers->size() > before; }, 5000));
        return answers->size() > before ? answers->back() : ControlServer::Answer{};
    };
    const auto state = [&] { return nlohmann::json::parse(d->show_control->server().state_json()); };

    // Mute twice is muted once; the window and the status are the button's.
    EXPECT_EQ(act(Action::Mute).status, 200);
    act(Action::Mute);
    EXPECT_TRUE(d->muted);
    EXPECT_EQ(d->root()->widgets().mute_btn->text(), QStringLiteral("🔴 Unmute"));
    EXPECT_EQ(
        d->status_line.view().text, QStringLiteral("🔇 Muted — nothing is translated until you press Unmute"));
    EXPECT_TRUE(state()["muted"]);
    act(Action::ToggleMute);
    EXPECT_FALSE(d->muted);
    act(Action::Unmute);
    EXPECT_FALSE(d->muted);
    EXPECT_EQ(d->status_line.status(), QStringLiteral("⚪ Ready — press ▶ Start"));

    // Clear hides, again changes nothing, Show shows.
    act(Action::Clear);
    act(Action::Clear);
    EXPECT_TRUE(d->actions->captions_hidden());
    EXPECT_EQ(d->status_line.status(), captions::STATUS_CAPTIONS_HIDDEN);
    EXPECT_EQ(state()["captions_hidden"], true);
    act(Action::Show);
    EXPECT_FALSE(d->actions->captions_hidden());

    // A language of the menu in any case is saved as the menu saves it; an
    // unknown one is refused and changes nothing.
    const auto answer = act(Action::Language, QStringLiteral(" swedish"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer.body)["primary_language"], "Swedish");
    EXPECT_EQ(d->root()->widgets().lang_menu->currentText(), QStringLiteral("Swedish"));
    QTRY_COMPARE_WITH_TIMEOUT(
        home.read(SETTINGS), QByteArray(R"({"mic_gain": 1.0, "target_language": "Swedish"})"), 2000);
    EXPECT_EQ(act(Action::Language, QStringLiteral("Klingon")).status, 400);
    EXPECT_EQ(settings::target_language(d->config), QStringLiteral("Swedish"));

    // Stop without a run keeps the status, as the button does.
    act(Action::Stop);
    EXPECT_FALSE(state()["running"]);
    EXPECT_EQ(d->run_flags.run_gen, 0);
}

} // namespace
