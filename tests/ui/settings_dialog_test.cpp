#include "secrets/keychain_thread.h"
#include "ui/dialogs/audio_tab.h"
#include "ui/dialogs/control_tab.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/language_picker.h"
#include "ui/dialogs/language_tab.h"
#include "ui/dialogs/outputs_tab.h"
#include "ui/dialogs/secret_entry.h"
#include "ui/dialogs/settings_dialog.h"

#include "secrets/secret_store.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "support/temp_home.h"
#include "ui/clipped_text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dialogs {
namespace {

struct Box {
    QString title;
    QString text;
};

// A fake keychain for the tests that are about the dialog, not the keychain.
// Called on the keychain thread.
struct FakeKeychain {
    std::mutex mutex;
    std::map<QString, QString> stored;
    bool unavailable = false;
    std::optional<QString> write_failure; // a keychain that refuses writes with this reason
    bool hanging = false; // guarded by mutex
    std::condition_variable released;

    void release()
    {
        {
            std::lock_guard lock(mutex);
            hanging = false;
        }
        released.notify_all();
    }

    settings_editor::SecretAccess access()
    {
        settings_editor::SecretAccess a;
        a.read = [this](const QString& key) {
            std::lock_guard lock(mutex);
            secrets::ReadResult r;
            if (unavailable) {
                r.keychain_unavailable = true;
                r.error = QStringLiteral("No keyring daemon");
            } else if (stored.count(key)) {
                r.value = stored[key];
            }
            return r;
        };
        a.write = [this](const QString& key, const QString& value) -> tl::expected<void, QString> {
            {
                // A keychain that hangs in its own call until released.
                std::unique_lock hold(mutex);
                released.wait(hold, [this] { return !hanging; });
            }
            std::lock_guard lock(mutex);
            if (write_failure)
                return tl::unexpected(*write_failure);
            stored[key] = value;
            return {};
        };
        a.remove = [this](const QString& key) -> tl::expected<void, QString> {
            std::lock_guard lock(mutex);
            stored.erase(key);
            return {};
        };
        return a;
    }
};

// A tab title, button or check box text as Qt shows it: "&&" is one "&",
// a single "&" marks a shortcut and is not shown (then the text is wrong).
QString shown(const QString& text)
{
    if (!QKeySequence::mnemonic(text).isEmpty())
        return QStringLiteral("<a shortcut is marked in: %1>").arg(text);
    QString plain = text;
    return plain.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

class SettingsDialogTest : public ::testing::Test {
protected:
    SettingsDialogInputs inputs(const char* config = "{}")
    {
        SettingsDialogInputs in;
        in.config = Json::parse(config);
        in.languages = {QStringLiteral("Afrikaans"), QStringLiteral("English"), QStringLiteral("Icelandic"),
            QStringLiteral("Swedish")};
        in.inputs = {{0, QStringLiteral("Built-in Microphone")}, {3, QStringLiteral("Scarlett 2i2 USB")},
            {7, QStringLiteral("Line In ö")}};
        in.outputs = {{1, QStringLiteral("HDMI")}, {4, QStringLiteral("Speakers")}};
        in.default_output = 4;
        in.settings_file = &settings_file;
        in.blocklist_path = home.file(QStringLiteral(".devidaz-azod-blocklist.txt"));
        in.editor = settings_editor::EditorCommand{QStringLiteral("true"), {}};
        in.secrets = keychain.access();
        in.keychain_thread = &keychain_thread;
        return in;
    }

    MessageBoxes recorder()
    {
        MessageBoxes b;
        b.error = [this](QWidget*, const QString& title, const QString& text) {
            errors.push_back({title, text});
        };
        b.information = [this](QWidget*, const QString& title, const QString& text) {
            infos.push_back({title, text});
        };
        b.ask_yes_no = [this](QWidget*, const QString& title, const QString& text) {
            questions.push_back({title, text});
            return agree;
        };
        return b;
    }

    std::unique_ptr<SettingsDialog> open(SettingsDialogInputs in)
    {
        auto dialog = std::make_unique<SettingsDialog>(std::move(in), nullptr, recorder());
        // Let the keychain worker report back.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return !dialog->language_tab()->api_key->state_label()->text().startsWith(
                QStringLiteral("Checking"));
        }));
        return dialog;
    }

    Json saved() const
    {
        return Json::parse(home.read(QStringLiteral(".devidaz-azod-config.json")).toStdString());
    }

    TempHome home;
    SettingsFile settings_file{home.file(QStringLiteral(".devidaz-azod-config.json"))};
    FakeKeychain keychain;
    KeychainThread keychain_thread; // runs the fake's calls, as the application's does the real ones
    std::vector<Box> errors;
    std::vector<Box> infos;
    std::vector<Box> questions;
    bool agree = false; // the answer to every question
};

TEST_F(SettingsDialogTest, LayoutAndFallbacksWithoutSettings)
{
    auto dialog = open(inputs());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Devidaz Azod — Settings"));
    EXPECT_EQ(dialog->size(), QSize(720, 700));
    EXPECT_EQ(dialog->minimumSize(), QSize(560, 400));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->start_button()->text(), QStringLiteral("▶  Start Translation"));
    ASSERT_EQ(dialog->tabs()->count(), 4);
    EXPECT_EQ(shown(dialog->tabs()->tabText(0)), QStringLiteral("Language & AI"));
    EXPECT_EQ(shown(dialog->tabs()->tabText(1)), QStringLiteral("Audio"));
    EXPECT_EQ(shown(dialog->tabs()->tabText(2)), QStringLiteral("ProPresenter / OBS"));
    EXPECT_EQ(shown(dialog->tabs()->tabText(3)), QStringLiteral("Control"));

    const LanguageTab* lang = dialog->language_tab();
    EXPECT_EQ(lang->source_language->count(), 5);
    EXPECT_EQ(lang->source_language->currentText(), QStringLiteral("Auto-detect"));
    EXPECT_EQ(lang->target_language->currentText(), QStringLiteral("Icelandic"));
    EXPECT_FALSE(lang->source_language->isEditable());
    EXPECT_TRUE(lang->profanity_filter->isChecked());
    EXPECT_EQ(lang->rules->toPlainText(), DEFAULT_RULES);
    EXPECT_EQ(lang->blocked_words->toPlainText(), QString());

    const AudioTab* audio = dialog->audio_tab();
    EXPECT_EQ(audio->microphone->currentText(), QStringLiteral("3: Scarlett 2i2 USB"));
    EXPECT_FALSE(audio->noise_gate->isChecked());
    EXPECT_EQ(audio->threshold->value(), 150);
    EXPECT_FALSE(audio->audio_out_enabled->isChecked());
    EXPECT_EQ(audio->voice_output->currentText(), QStringLiteral("4: Speakers")); // system default

    const OutputsTab* out = dialog->outputs_tab();
    EXPECT_FALSE(out->obs_enabled->isChecked());
    EXPECT_EQ(shown(out->obs_enabled->text()),
        QStringLiteral("Caption web overlay — ProPresenter Prop & OBS (recommended)"));
    EXPECT_EQ(out->obs_port->text(), QStringLiteral("8899"));
    EXPECT_FALSE(out->cloud_overlay_enabled->isChecked());
    EXPECT_FALSE(out->pp_enabled->isChecked());
    EXPECT_EQ(out->pp_host->text(), QStringLiteral("localhost"));
    EXPECT_EQ(out->pp_port->text(), QStringLiteral("1025"));
    EXPECT_EQ(out->pp_max_chars->text(), QStringLiteral("80"));
    EXPECT_EQ(out->pp_target->currentText(), QStringLiteral("Audience + Stage"));
    EXPECT_EQ(out->pp_target->count(), 3);
    EXPECT_FALSE(out->youtube_captions_enabled->isChecked());
    EXPECT_EQ(shown(out->youtube_captions_enabled->text()),
        QStringLiteral("Captions into YouTube (caption ingestion URL)"));
    EXPECT_EQ(out->youtube_captions_language->currentText(), QStringLiteral("Translate to (primary)"));
}

// Every tab at the sizes of common laptop screens: no text is cut off, the
// tab scrolls instead of losing its end, and Start stays in sight, with
// every "?" closed and open. The pictures are kept for a reviewer.
TEST_F(SettingsDialogTest, EveryTabFitsALaptopScreen)
{
    const QString shots
        = qEnvironmentVariable("DZ_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/artifacts/dialogs");
    ASSERT_TRUE(QDir().mkpath(shots));
    auto in = inputs(R"({"target_language": "English", "extra_target_languages": ["Ukrainian", "Spanish"]})");
    in.languages << QStringLiteral("Spanish") << QStringLiteral("Ukrainian");
    auto dialog = open(std::move(in));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const char* tab_names[] = {"language", "audio", "outputs", "control"};
    for (const QSize screen : {QSize(1280, 720), QSize(1600, 900)}) {
        dialog->resize(fitting(QSize(720, 700), QRect(QPoint(0, 0), screen)));
        for (int i = 0; i < dialog->tabs()->count(); ++i) {
            dialog->tabs()->setCurrentIndex(i);
            auto* area = qobject_cast<QScrollArea*>(dialog->tabs()->widget(i));
            ASSERT_NE(area, nullptr) << "every tab scrolls";
            for (const bool open_more : {false, true}) {
                for (QToolButton* more : area->widget()->findChildren<QToolButton*>())
                    if (more->isCheckable() && more->text() == QStringLiteral("?"))
                        more->setChecked(open_more);
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                const std::string where = QStringLiteral("%1 at %2×%3%4")
                                              .arg(QString::fromUtf8(tab_names[i]))
                                              .arg(screen.width())
                                              .arg(screen.height())
                                              .arg(open_more ? QStringLiteral(", every ? open") : QString())
                                              .toStdString();
                EXPECT_LE(dialog->frameGeometry().height(), screen.height()) << where;
                EXPECT_LE(dialog->frameGeometry().width(), screen.width()) << where;
                EXPECT_LE(area->widget()->width(), area->viewport()->width()) << where;
                EXPECT_EQ(clipped(area->widget()), std::vector<std::string>{}) << where;
                const QRect start(dialog->start_button()->mapTo(dialog.get(), QPoint(0, 0)),
                    dialog->start_button()->size());
                EXPECT_TRUE(dialog->rect().contains(start)) << where;
                if (!open_more) {
                    EXPECT_TRUE(dialog->grab().save(QStringLiteral("%1/%2-%3x%4.png")
                                                        .arg(shots, QString::fromUtf8(tab_names[i]))
                                                        .arg(screen.width())
                                                        .arg(screen.height())));
                }
            }
        }
    }
}

TEST_F(SettingsDialogTest, NoTitleOrButtonMarksAShortcut)
{
    auto dialog = open(inputs());
    for (int i = 0; i < dialog->tabs()->count(); ++i)
        EXPECT_TRUE(QKeySequence::mnemonic(dialog->tabs()->tabText(i)).isEmpty())
            << dialog->tabs()->tabText(i).toStdString();
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
}

// Enter in a field presses nothing: during a run the start button would
// restart it, and "Remove" would delete the stored key.
TEST_F(SettingsDialogTest, EnterInAFieldPressesNoButton)
{
    keychain.stored[secrets::GEMINI_API_KEY] = QStringLiteral("AIza-stored");
    auto dialog = open(inputs());
    ASSERT_TRUE(dialog->language_tab()->api_key->remove_button()->isEnabled());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const OutputsTab* out = dialog->outputs_tab();
    const LanguageTab* lang = dialog->language_tab();
    const std::vector<std::pair<QWidget*, QLineEdit*>> fields = {{dialog->outputs_tab(), out->obs_port},
        {dialog->outputs_tab(), out->pp_host}, {dialog->outputs_tab(), out->pp_port},
        {dialog->outputs_tab(), out->pp_max_chars}, {dialog->language_tab(), lang->api_key->entry()},
        {dialog->control_tab(), dialog->control_tab()->control_port},
        {dialog->control_tab(), dialog->control_tab()->osc_port}};
    for (const auto& [tab, field] : fields) {
        dialog->tabs()->setCurrentWidget(tab);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->result_map().has_value());
    }
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral(".devidaz-azod-config.json"))));
    EXPECT_EQ(lang->api_key->edit().kind, settings_editor::SecretEdit::Kind::keep);
    EXPECT_EQ(keychain.stored.count(secrets::CONTROL_TOKEN), 0u); // nor "Copy", which makes a token
}

TEST_F(SettingsDialogTest, SavedValuesAndTheirFallbacks)
{
    auto dialog = open(inputs(R"({"source_language": "Klingon", "target_language": "Klingon",
        "profanity_filter": false, "rules": "", "audio_in_name": "Gone", "audio_in_device": 7,
        "noise_gate": 1, "gate_threshold": 0.3, "audio_out_enabled": true, "audio_out_device": 1,
        "obs_enabled": true, "obs_port": 9000, "pp_port": "1026", "pp_max_chars": 40,
        "pp_target": "Bogus", "pp_host": "10.0.0.2"})"));
    const LanguageTab* lang = dialog->language_tab();
    EXPECT_EQ(lang->source_language->currentText(), QStringLiteral("Auto-detect"));
    EXPECT_EQ(lang->target_language->currentText(), QStringLiteral("Afrikaans"));
    EXPECT_FALSE(lang->profanity_filter->isChecked());
    // Empty instructions are none: the run sends the default ones, so they show.
    EXPECT_EQ(lang->rules->toPlainText(), DEFAULT_RULES);
    EXPECT_EQ(dialog->audio_tab()->microphone->currentText(), QStringLiteral("7: Line In ö"));
    EXPECT_TRUE(dialog->audio_tab()->noise_gate->isChecked());
    EXPECT_EQ(dialog->audio_tab()->threshold->value(), 300);
    EXPECT_TRUE(dialog->audio_tab()->audio_out_enabled->isChecked());
    EXPECT_EQ(dialog->audio_tab()->voice_output->currentText(), QStringLiteral("1: HDMI"));
    EXPECT_EQ(dialog->outputs_tab()->obs_port->text(), QStringLiteral("9000"));
    EXPECT_EQ(dialog->outputs_tab()->pp_max_chars->text(), QStringLiteral("40"));
    EXPECT_EQ(dialog->outputs_tab()->pp_target->currentText(), QStringLiteral("Audience + Stage"));
    EXPECT_EQ(dialog->outputs_tab()->pp_host->text(), QStringLiteral("10.0.0.2"));
}

// A saved microphone that is unplugged: the dialog says which one stands in,
// Start runs with it and says so again, and the file keeps the saved one;
// only a deliberate choice replaces it.
TEST_F(SettingsDialogTest, ExtraLanguagesLeaveOutThePrimaryStopAtFourAndSayWhatTheyCost)
{
    auto in = inputs(R"({"target_language": "English",
        "extra_target_languages": ["Spanish", "Klingon", "English"], "pp_audience_language": "Spanish"})");
    in.languages.clear();
    for (const char* name : {"Afrikaans", "English", "French", "German", "Spanish", "Swedish", "Ukrainian"})
        in.languages << QString::fromUtf8(name);
    auto dialog = open(std::move(in));
    dialog->show();
    LanguageTab* lang = dialog->language_tab();
    LanguagePicker* picker = lang->extra_languages;
    auto cost = [&] { return lang->extra_cost->text().toStdString(); };
    auto type = [&](const char* text, std::initializer_list<Qt::Key> keys) {
        QTest::keyClicks(picker->field(), QString::fromUtf8(text));
        // Keys go to the list of matches while it is open, as they do on a desktop.
        QWidget* matches = picker->field()->completer()->popup();
        for (Qt::Key key : keys)
            QTest::keyClick(matches->isVisible() ? matches : picker->field(), key);
    };
    EXPECT_EQ(picker->chosen(), QStringList{QStringLiteral("Spanish")});
    EXPECT_NE(cost().find("2 languages = 2 live sessions"), std::string::npos) << cost();
    EXPECT_EQ(picker->count()->text(), QStringLiteral("1 of 4 more languages"));
    EXPECT_EQ(dialog->outputs_tab()->pp_audience_language->currentText(), QStringLiteral("Spanish"));

    // Typing finds a language anywhere in its name; Enter takes the first
    // match, or the one chosen with the arrow keys.
    type("ukr", {Qt::Key_Return});
    EXPECT_EQ(picker->chosen().back(), QStringLiteral("Ukrainian"));
    EXPECT_TRUE(picker->field()->text().isEmpty());
    type("er", {Qt::Key_Down, Qt::Key_Return});
    EXPECT_EQ(picker->chosen().back(), QStringLiteral("German")) << "English is the primary";
    type("ENGLISH", {Qt::Key_Return});
    EXPECT_EQ(picker->chosen().size(), 3) << "the primary is never offered";
    picker->field()->clear();
    type("fre", {Qt::Key_Return});
    EXPECT_NE(cost().find("5 languages = 5 live sessions"), std::string::npos) << cost();
    // A fifth extra cannot be added.
    EXPECT_FALSE(picker->field()->isEnabled());
    EXPECT_FALSE(picker->add(QStringLiteral("Afrikaans")));
    EXPECT_EQ(picker->count()->text(), QStringLiteral("4 of 4 more languages"));

    // Removing a chip makes room again.
    QToolButton* spanish = picker->chip(QStringLiteral("Spanish"));
    ASSERT_NE(spanish, nullptr);
    QTest::mouseClick(spanish, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->chip(QStringLiteral("Spanish")) == nullptr; }));
    EXPECT_TRUE(picker->field()->isEnabled());
    // An extra made the primary is an extra no more.
    lang->target_language->setCurrentText(QStringLiteral("German"));
    EXPECT_EQ(picker->chosen(), (QStringList{QStringLiteral("Ukrainian"), QStringLiteral("French")}));
    dialog->start();
    ASSERT_TRUE(dialog->result_map());
    EXPECT_EQ((*dialog->result_map())["extra_target_languages"], Json::parse(R"(["Ukrainian", "French"])"));
    EXPECT_EQ((*dialog->result_map())["pp_audience_language"], "Spanish");
    EXPECT_EQ((*dialog->result_map())["pp_stage_language"], "");
}

TEST_F(SettingsDialogTest, StandInForAMissingMicrophoneIsNeverSaved)
{
    home.write(
        QStringLiteral(".devidaz-azod-config.json"), R"({"audio_in_name": "Gone", "audio_in_device": 9})");
    const char* config = R"({"audio_in_name": "Gone", "audio_in_device": 9})";
    const QString note = QStringLiteral("Saved microphone 'Gone' not found — using 'Scarlett 2i2 USB'");
    auto dialog = open(inputs(config));
    EXPECT_EQ(dialog->audio_tab()->microphone->currentText(), QStringLiteral("3: Scarlett 2i2 USB"));
    EXPECT_EQ(dialog->audio_tab()->substitution_note(), note);
    const auto labels = dialog->audio_tab()->findChildren<QLabel*>();
    EXPECT_TRUE(
        std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == note; }));
    dialog->start();
    ASSERT_TRUE(dialog->result_map());
    EXPECT_EQ((*dialog->result_map())["device_index"], 3);
    EXPECT_EQ(saved()["audio_in_name"], "Gone");
    EXPECT_EQ(saved()["audio_in_device"], 9);
    EXPECT_EQ(dialog->status_notes(), QStringList{note});

    auto chosen = open(inputs(config));
    chosen->audio_tab()->microphone->setCurrentIndex(0);
    EXPECT_EQ(chosen->audio_tab()->substitution_note(), QString());
    chosen->start();
    EXPECT_EQ(saved()["audio_in_name"], "Built-in Microphone");
    EXPECT_EQ(saved()["audio_in_device"], 0);
    EXPECT_TRUE(chosen->status_notes().isEmpty());
}

// The same for the AI voice's output: the system default stands in (never
// the first device, here the projector's HDMI), and the run says it again.
TEST_F(SettingsDialogTest, StandInForAMissingSpeakerIsTheDefaultAndNeverSaved)
{
    const char* config = R"({"audio_out_name": "USB Headset", "audio_out_device": 1})";
    home.write(QStringLiteral(".devidaz-azod-config.json"), config);
    auto dialog = open(inputs(config));
    EXPECT_EQ(dialog->audio_tab()->voice_output->currentText(), QStringLiteral("4: Speakers"));
    const QString note = QStringLiteral("Saved speaker 'USB Headset' not found — using 'Speakers'");
    EXPECT_EQ(dialog->audio_tab()->output_substitution_note(), note);
    const auto labels = dialog->audio_tab()->findChildren<QLabel*>();
    EXPECT_TRUE(
        std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == note; }));
    dialog->start();
    EXPECT_EQ(saved()["audio_out_name"], "USB Headset");
    EXPECT_EQ(saved()["audio_out_device"], 1);

    auto chosen = open(inputs(config));
    chosen->audio_tab()->voice_output->setCurrentIndex(0);
    EXPECT_EQ(chosen->audio_tab()->output_substitution_note(), QString());
    chosen->start();
    EXPECT_EQ(saved()["audio_out_name"], "HDMI");
    EXPECT_EQ(saved()["audio_out_device"], 1);
}

TEST_F(SettingsDialogTest, StartWithoutAnInputDeviceWritesNothing)
{
    auto in = inputs();
    in.inputs.clear();
    auto dialog = open(std::move(in));
    dialog->start();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("Error"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Please select an audio input device"));
    EXPECT_FALSE(dialog->result_map());
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral(".devidaz-azod-config.json"))));
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral(".devidaz-azod-blocklist.txt"))));
}

TEST_F(SettingsDialogTest, StartMergesTheResultIntoTheSettingsFile)
{
    home.write(QStringLiteral(".devidaz-azod-config.json"),
        R"({"mic_gain": 2.5, "pp_port": "1", "server_url": "http://x/", "ai_notice_shown": true})");
    auto in = inputs(R"({"audio_in_name": "Line In ö"})");
    in.outputs.clear();
    auto dialog = open(std::move(in));
    dialog->language_tab()->target_language->setCurrentText(QStringLiteral("Swedish"));
    dialog->language_tab()->rules->setPlainText(QStringLiteral("  \n "));
    dialog->language_tab()->blocked_words->setPlainText(QStringLiteral("\n  Damn\n#mine  \n"));
    dialog->outputs_tab()->obs_port->setText(QString());
    dialog->outputs_tab()->pp_port->setText(QStringLiteral("  "));
    dialog->outputs_tab()->pp_host->setText(QStringLiteral(" pp.local "));
    dialog->outputs_tab()->pp_max_chars->setText(QStringLiteral("12"));
    dialog->start();

    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(dialog->result_map());
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    const Json& result = *dialog->result_map();
    EXPECT_EQ(result.begin().key(), "device_index");
    EXPECT_EQ(result["device_index"], 7);
    EXPECT_TRUE(result["audio_out_device"].is_null());

    const Json file = saved();
    std::vector<std::string> keys;
    for (const auto& [key, value] : file.items())
        keys.push_back(key);
    const std::vector<std::string> expected{"mic_gain", "pp_port", "server_url", "ai_notice_shown",
        "audio_in_device", "audio_in_name", "source_language", "target_language", "extra_target_languages",
        "profanity_filter", "rules", "pp_enabled", "pp_host", "pp_max_chars", "pp_target",
        "pp_stage_language", "pp_audience_language", "pp_layout", "caption_screen_layout",
        "caption_screen_chars", "obs_enabled", "obs_port", "obs_captions_enabled", "obs_captions_host",
        "obs_captions_port", "obs_captions_language", "cloud_overlay_enabled", "self_relay_enabled",
        "self_relay_address", "self_relay_event", "youtube_captions_enabled", "youtube_captions_language",
        "event_name", "transcripts_enabled", "transcripts_folder", "control_enabled", "control_port",
        "control_allow_lan", "control_interface", "osc_enabled", "osc_port", "osc_allow_lan",
        "audio_out_enabled", "audio_out_device", "audio_out_name", "noise_gate", "gate_threshold"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(file["mic_gain"], 2.5);
    EXPECT_EQ(file["audio_in_name"], "Line In ö");
    EXPECT_EQ(file["target_language"], "Swedish");
    EXPECT_EQ(file["rules"], DEFAULT_RULES.toStdString());
    EXPECT_EQ(file["pp_port"], "1025");
    EXPECT_EQ(file["obs_port"], "8899");
    EXPECT_EQ(file["pp_host"], "pp.local");
    EXPECT_EQ(file["pp_max_chars"], 20);
    EXPECT_EQ(file["gate_threshold"], 0.15);
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), QByteArray("Damn\n#mine\n"));
    EXPECT_EQ(file_mode(home.file(QStringLiteral(".devidaz-azod-config.json"))), 0600u);
}

TEST_F(SettingsDialogTest, PortWithLettersIsSavedAsTyped)
{
    auto dialog = open(inputs());
    dialog->outputs_tab()->obs_port->setText(QStringLiteral("88a9"));
    dialog->outputs_tab()->pp_max_chars->setText(QStringLiteral("many"));
    dialog->start();
    EXPECT_EQ(saved()["obs_port"], "88a9");
    EXPECT_EQ(saved()["pp_max_chars"], 80);
}

TEST_F(SettingsDialogTest, ClosingWithoutStartChangesNothingButOpenFileWordsStay)
{
    home.write(QStringLiteral(".devidaz-azod-config.json"), R"({"mic_gain": 1.0})");
    auto dialog = open(inputs());
    dialog->language_tab()->blocked_words->setPlainText(QStringLiteral("heck"));
    dialog->outputs_tab()->pp_host->setText(QStringLiteral("elsewhere"));
    dialog->open_blocklist_file();
    EXPECT_TRUE(infos.empty());
    dialog->language_tab()->target_language->setCurrentText(QStringLiteral("English"));
    dialog->reject();
    EXPECT_FALSE(dialog->result_map());
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-config.json")), QByteArray(R"({"mic_gain": 1.0})"));
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), QByteArray("heck\n"));
}

TEST_F(SettingsDialogTest, EditorThatCannotStartShowsWhereTheFileIs)
{
    auto in = inputs();
    in.editor
        = settings_editor::EditorCommand{home.file(QStringLiteral("no-such-editor")), {in.blocklist_path}};
    auto dialog = open(std::move(in));
    dialog->open_blocklist_file();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, QStringLiteral("Blocked words"));
    const QString prefix = QStringLiteral("Edit this file:\n%1\n\n(")
                               .arg(home.file(QStringLiteral(".devidaz-azod-blocklist.txt")));
    EXPECT_TRUE(infos[0].text.startsWith(prefix)) << infos[0].text.toStdString();
    EXPECT_TRUE(infos[0].text.endsWith(QLatin1Char(')')));
    EXPECT_GT(infos[0].text.size(), prefix.size() + 1);
}

TEST_F(SettingsDialogTest, FailedMergeWriteIsReportedAndTheResultStillApplies)
{
    const SettingsFile nowhere(home.file(QStringLiteral("missing-dir/settings.json")));
    auto in = inputs();
    in.settings_file = &nowhere;
    auto dialog = open(std::move(in));
    dialog->start();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.contains(home.file(QStringLiteral("missing-dir/settings.json"))));
    EXPECT_TRUE(dialog->result_map());
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, DamagedSettingsFileIsKeptAndSaidOnTheStatusLine)
{
    home.write(QStringLiteral(".devidaz-azod-config.json"), R"({"mic_gain": 2.5, "obs_port": )");
    auto dialog = open(inputs());
    EXPECT_TRUE(dialog->status_notes().isEmpty());
    dialog->start();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(saved()["audio_in_name"], "Scarlett 2i2 USB");
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-config.json.bak")),
        QByteArray(R"({"mic_gain": 2.5, "obs_port": )"));
    ASSERT_EQ(dialog->status_notes().size(), 1);
    EXPECT_EQ(dialog->status_notes()[0],
        QStringLiteral("The settings file could not be read: it was kept as %1 and replaced")
            .arg(QDir::toNativeSeparators(home.file(QStringLiteral(".devidaz-azod-config.json.bak")))));
}

TEST_F(SettingsDialogTest, EditsMadeInTheExternalEditorAreNotOverwritten)
{
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "one\n");
    auto dialog = open(inputs());
    QPlainTextEdit* box = dialog->language_tab()->blocked_words;
    EXPECT_EQ(box->toPlainText(), QStringLiteral("one\n"));
    // The editor saves while the dialog waits; the box was not touched.
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "one\ntwo\n");
    dialog->sync_blocklist();
    EXPECT_EQ(box->toPlainText(), QStringLiteral("one\ntwo\n"));
    // Typing in the box after the editor's save: the box is newer and wins.
    QThread::msleep(20);
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "one\ntwo\nthree\n");
    QFile older(home.file(QStringLiteral(".devidaz-azod-blocklist.txt")));
    ASSERT_TRUE(older.open(QIODevice::ReadWrite)); // a file's time is set only while it is open
    ASSERT_TRUE(
        older.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    older.close();
    box->setPlainText(QStringLiteral("one\ntwo\nfour"));
    dialog->start();
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), QByteArray("one\ntwo\nfour\n"));
}

// A file saved in a legacy 8-bit encoding holds the operator's words: the
// dialog says it cannot read it, and neither Start nor "Open file…" writes
// over it until it is UTF-8 again.
TEST_F(SettingsDialogTest, BlocklistThatIsNotUtf8IsNeverWrittenOver)
{
    const QByteArray latin1("sk\xe4mt\nbanana\n");
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), latin1);
    auto dialog = open(inputs());
    QPlainTextEdit* box = dialog->language_tab()->blocked_words;
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_TRUE(box->toPlainText().contains(QStringLiteral("could not be read as UTF-8")));
    EXPECT_TRUE(box->toPlainText().contains(
        QDir::toNativeSeparators(home.file(QStringLiteral(".devidaz-azod-blocklist.txt")))));
    dialog->open_blocklist_file();
    dialog->start();
    EXPECT_TRUE(dialog->result_map());
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), latin1);

    // Saved again as UTF-8 in the editor: the box shows it and may be edited.
    auto again = open(inputs());
    QPlainTextEdit* box2 = again->language_tab()->blocked_words;
    ASSERT_TRUE(box2->isReadOnly());
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "skämt\nbanana\n");
    again->sync_blocklist();
    EXPECT_FALSE(box2->isReadOnly());
    EXPECT_EQ(box2->toPlainText(), QStringLiteral("skämt\nbanana\n"));
    box2->setPlainText(QStringLiteral("skämt\nbanana\nkiwi"));
    again->start();
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), QByteArray("skämt\nbanana\nkiwi\n"));
}

TEST_F(SettingsDialogTest, EditorSaveAfterABoxEditWinsAtStart)
{
    auto dialog = open(inputs());
    dialog->language_tab()->blocked_words->setPlainText(QStringLiteral("typed"));
    QFile file(home.file(QStringLiteral(".devidaz-azod-blocklist.txt")));
    home.write(QStringLiteral(".devidaz-azod-blocklist.txt"), "saved in editor\n");
    // A file's time is set only while it is open; the kernel's own stamp of
    // the write may come out earlier than the box's edit.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    dialog->start();
    EXPECT_EQ(home.read(QStringLiteral(".devidaz-azod-blocklist.txt")), QByteArray("saved in editor\n"));
}

TEST_F(SettingsDialogTest, SecretEntriesStoreRemoveAndNeverEchoTheKey)
{
    keychain.stored[secrets::GEMINI_API_KEY] = QStringLiteral("AIza-old");
    auto dialog = open(inputs());
    SecretEntry* key = dialog->language_tab()->api_key;
    EXPECT_EQ(key->entry()->text(), QString());
    EXPECT_EQ(key->entry()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->state_label()->text().contains(QStringLiteral("stored in the system keychain")));
    EXPECT_FALSE(key->state_label()->text().contains(QStringLiteral("AIza")));
    EXPECT_TRUE(key->remove_button()->isEnabled());
    EXPECT_FALSE(dialog->outputs_tab()->relay_credential->remove_button()->isEnabled());

    // An empty entry keeps the stored key; a typed credential is stored.
    dialog->outputs_tab()->relay_credential->entry()->setText(QStringLiteral(" relay-secret "));
    const QString youtube_url = QStringLiteral("http://upload.youtube.com/closedcaption?cid=yt-secret");
    EXPECT_EQ(dialog->outputs_tab()->youtube_url->entry()->echoMode(), QLineEdit::Password);
    dialog->outputs_tab()->youtube_url->entry()->setText(youtube_url);
    dialog->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->QDialog::result() == QDialog::Accepted; }));
    EXPECT_EQ(keychain.stored[secrets::GEMINI_API_KEY], QStringLiteral("AIza-old"));
    EXPECT_EQ(keychain.stored[secrets::RELAY_CREDENTIAL], QStringLiteral("relay-secret"));
    EXPECT_EQ(keychain.stored[secrets::YOUTUBE_CAPTIONS_URL], youtube_url);
    const QByteArray saved_file = home.read(QStringLiteral(".devidaz-azod-config.json"));
    EXPECT_FALSE(saved_file.contains("relay-secret"));
    EXPECT_FALSE(saved_file.contains("yt-secret"));

    auto again = open(inputs());
    QTest::mouseClick(again->language_tab()->api_key->remove_button(), Qt::LeftButton);
    again->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->QDialog::result() == QDialog::Accepted; }));
    EXPECT_EQ(keychain.stored.count(secrets::GEMINI_API_KEY), 0u);
}

// A keychain that never answers must not hold the modal dialog (and with it
// Escape and Stop in the main window): the dialog closes after its wait.
TEST_F(SettingsDialogTest, HungKeychainWriteClosesTheDialogAfterItsWait)
{
    auto in = inputs();
    in.keychain_wait = std::chrono::milliseconds(300);
    auto dialog = open(std::move(in));
    {
        std::lock_guard lock(keychain.mutex);
        keychain.hanging = true;
    }
    dialog->language_tab()->api_key->entry()->setText(QStringLiteral("AIza-new"));
    dialog->start();
    EXPECT_FALSE(dialog->start_button()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->QDialog::result() == QDialog::Accepted; }, 5000));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, QStringLiteral("System keychain"));
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Not saved to the keychain: ")));
    EXPECT_FALSE(errors[0].text.contains(QStringLiteral("AIza")));
    EXPECT_TRUE(dialog->result_map());
    EXPECT_EQ(saved()["audio_in_name"], "Scarlett 2i2 USB");

    // The late answer changes nothing more in the closed dialog.
    keychain.release();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard lock(keychain.mutex);
        return keychain.stored.count(secrets::GEMINI_API_KEY) == 1;
    }));
    QTest::qWait(50);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SettingsDialogTest, UnavailableKeychainIsExplained)
{
    keychain.unavailable = true;
    auto dialog = open(inputs());
    const SecretEntry* key = dialog->language_tab()->api_key;
    EXPECT_TRUE(key->state_label()->text().contains(QStringLiteral("not available")));
    EXPECT_TRUE(key->state_label()->text().contains(QStringLiteral("GEMINI_API_KEY")));
    EXPECT_FALSE(key->entry()->isEnabled());
    dialog->start();
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted); // nothing to write
}

TEST_F(SettingsDialogTest, ShowControlFieldsShowTheSavedValuesAndGiveTheirKeys)
{
    const char* saved_all = R"({"control_enabled": true, "control_port": "9100", "control_allow_lan": 1,
        "osc_enabled": true, "osc_port": 70000, "osc_allow_lan": true, "control_interface": "10.9.9.9"})";
    const struct {
        const char* name;
        const char* config;
        std::function<void(ControlTab*)> edit;
        const char* ports_shown; // the two port fields on opening
        const char* result; // the result's show-control keys
    } cases[] = {
        {"defaults", "{}", nullptr, "8898 8897",
            R"({"control_enabled": false, "control_port": "8898", "control_allow_lan": false,
                "control_interface": "", "osc_enabled": false, "osc_port": "8897", "osc_allow_lan": false})"},
        // A port out of range would be no port: the field shows the default. A
        // saved address this computer no longer has stays chosen.
        {"saved", saved_all, nullptr, "9100 8897",
            R"({"control_enabled": true, "control_port": "9100", "control_allow_lan": true,
                "control_interface": "10.9.9.9", "osc_enabled": true, "osc_port": "8897",
                "osc_allow_lan": true})"},
        {"ticked and typed", "{}",
            [](ControlTab* tab) {
                tab->control_enabled->setChecked(true);
                tab->control_allow_lan->setChecked(true);
                tab->osc_enabled->setChecked(true);
                tab->control_port->setText(QStringLiteral(" 9200 "));
                tab->osc_port->setText(QStringLiteral("53000"));
                // Allowing HTTP on the network leaves OSC on this computer.
                EXPECT_FALSE(tab->osc_allow_lan->isChecked());
                EXPECT_TRUE(tab->control_interface->isEnabled());
                tab->control_interface->setCurrentIndex(
                    tab->control_interface->findData(QStringLiteral("192.0.2.4")));
            },
            "8898 8897",
            R"({"control_enabled": true, "control_port": "9200", "control_allow_lan": true,
                "control_interface": "192.0.2.4", "osc_enabled": true, "osc_port": "53000",
                "osc_allow_lan": false})"},
        // As the overlay's port: an empty one is the default, a mistyped one is kept as typed.
        {"cleared, emptied and mistyped", saved_all,
            [](ControlTab* tab) {
                tab->control_enabled->setChecked(false);
                tab->control_allow_lan->setChecked(false);
                tab->osc_allow_lan->setChecked(false);
                EXPECT_FALSE(tab->control_interface->isEnabled());
                tab->osc_enabled->setChecked(false);
                tab->control_port->setText(QString());
                tab->osc_port->setText(QStringLiteral("88a9"));
                tab->control_interface->setCurrentIndex(0);
            },
            "9100 8897",
            R"({"control_enabled": false, "control_port": "8898", "control_allow_lan": false,
                "control_interface": "", "osc_enabled": false, "osc_port": "88a9", "osc_allow_lan": false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDialogInputs in = inputs(c.config);
        in.lan_addresses = {QStringLiteral("192.0.2.4"), QStringLiteral("198.51.100.9")};
        auto dialog = open(std::move(in));
        ControlTab* tab = dialog->control_tab();
        EXPECT_EQ(tab->control_port->text() + QLatin1Char(' ') + tab->osc_port->text(),
            QString::fromUtf8(c.ports_shown));
        if (c.edit)
            c.edit(tab);
        dialog->start();
        ASSERT_TRUE(dialog->result_map());
        Json keys = Json::object();
        for (const char* key : {"control_enabled", "control_port", "control_allow_lan", "control_interface",
                 "osc_enabled", "osc_port", "osc_allow_lan"})
            keys[key] = dialog->result_map()->at(key);
        EXPECT_EQ(keys, Json::parse(c.result));
    }
}

// Whether `text` holds any 8 characters of the token in a row.
bool holds_piece(const QString& text, const QString& token)
{
    for (qsizetype i = 0; i + 8 <= token.size(); ++i) {
        if (text.contains(token.mid(i, 8)))
            return true;
    }
    return false;
}

// No text of the dialog, nor the settings it saves, holds a piece of the token.
void expect_token_nowhere(const SettingsDialog& dialog, const QString& token)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_FALSE(holds_piece(label->text(), token)) << "a label shows a piece of the token";
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>())
        EXPECT_FALSE(holds_piece(edit->text(), token)) << "a field holds a piece of the token";
    if (dialog.result_map()) {
        EXPECT_FALSE(holds_piece(QString::fromStdString(dialog.result_map()->dump()), token));
    }
}

// Tokens are compared with EXPECT_TRUE so that a failure never prints one.
TEST_F(SettingsDialogTest, CopyPutsTheTokenOnTheClipboardMakingItOnceAndNeverShowsIt)
{
    auto dialog = open(inputs());
    ControlTab* tab = dialog->control_tab();
    EXPECT_EQ(tab->token->text(), QStringLiteral("none yet — Copy makes one"));
    auto copied = [&] {
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(tab->copy, Qt::LeftButton);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return tab->token_note->text() == QStringLiteral("Token copied"); }));
        return QGuiApplication::clipboard()->text();
    };
    const QString first = copied();
    QString stored;
    {
        std::lock_guard lock(keychain.mutex);
        stored = keychain.stored[secrets::CONTROL_TOKEN];
    }
    EXPECT_EQ(stored.size(), 43);
    EXPECT_TRUE(first == stored);
    EXPECT_EQ(tab->token->text(), QStringLiteral("••••••••••"));
    // The stored one again: the control surfaces keep working.
    EXPECT_TRUE(copied() == stored);
    dialog->start();
    expect_token_nowhere(*dialog, stored);
    EXPECT_FALSE(
        holds_piece(QString::fromUtf8(home.read(QStringLiteral(".devidaz-azod-config.json"))), stored));
}

TEST_F(SettingsDialogTest, NewTokenAsksFirstThenReplacesTheStoredOne)
{
    keychain.stored[secrets::CONTROL_TOKEN] = QStringLiteral("tok-old-0123456789");
    auto dialog = open(inputs());
    ControlTab* tab = dialog->control_tab();
    EXPECT_EQ(tab->token->text(), QStringLiteral("••••••••••"));

    QTest::mouseClick(tab->new_token, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("New token"));
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("stops working")))
        << questions[0].text.toStdString();
    EXPECT_EQ(tab->token_note->text(), QString()); // declined: the keychain is not asked

    agree = true;
    QTest::mouseClick(tab->new_token, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return tab->token_note->text() == QStringLiteral("New token made — update your control surfaces");
    }));
    QString stored;
    {
        std::lock_guard lock(keychain.mutex);
        stored = keychain.stored[secrets::CONTROL_TOKEN];
    }
    EXPECT_EQ(stored.size(), 43);
    QTest::mouseClick(tab->copy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->token_note->text() == QStringLiteral("Token copied"); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == stored);
    expect_token_nowhere(*dialog, stored);
}

TEST_F(SettingsDialogTest, TokenKeychainFaultsShowTheirReasonAndTouchNothing)
{
    keychain.write_failure = QStringLiteral("Read-only keyring");
    auto dialog = open(inputs());
    ControlTab* tab = dialog->control_tab();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(tab->copy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return tab->token_note->text() == QStringLiteral("The system keychain failed: Read-only keyring");
    }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(tab->token->text(), QStringLiteral("none yet — Copy makes one"));
    EXPECT_TRUE(tab->copy->isEnabled()); // to try again

    keychain.unavailable = true;
    auto none = open(inputs());
    EXPECT_FALSE(none->control_tab()->copy->isEnabled());
    EXPECT_FALSE(none->control_tab()->new_token->isEnabled());
    EXPECT_TRUE(none->control_tab()->token_note->text().contains(
        QStringLiteral("not available (No keyring daemon)")));
}

// Keychain calls block; like the dialog, the test makes them on a worker.
std::optional<QString> stored_secret(KeychainThread& thread, const QString& key)
{
    std::optional<QString> value;
    bool done = false;
    QObject context;
    thread.run<std::optional<QString>>(
        &context, [key] { return secrets::read_secret(key).value; },
        [&](std::optional<QString> v) {
            value = std::move(v);
            done = true;
        });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10'000));
    return value;
}

// Through the session's real keychain (gnome-keyring in the test rig).
TEST_F(SettingsDialogTest, ApiKeyRoundTripThroughTheSystemKeychain)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session (run inside scripts/with-test-env)";
    const QString secret = QStringLiteral("AIza-dialog-test-%1").arg(QCoreApplication::applicationPid());
    auto real = [&] {
        auto in = inputs();
        in.secrets = settings_editor::SecretAccess{};
        return in;
    };
    auto dialog = open(real());
    dialog->language_tab()->api_key->entry()->setText(secret);
    dialog->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->QDialog::result() == QDialog::Accepted; }, 10'000));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(stored_secret(keychain_thread, secrets::GEMINI_API_KEY), secret);
    EXPECT_FALSE(home.read(QStringLiteral(".devidaz-azod-config.json")).contains(secret.toUtf8()));

    auto shown = open(real());
    EXPECT_EQ(shown->language_tab()->api_key->entry()->text(), QString());
    EXPECT_TRUE(
        shown->language_tab()->api_key->state_label()->text().contains(QStringLiteral("A key is stored")));
    QTest::mouseClick(shown->language_tab()->api_key->remove_button(), Qt::LeftButton);
    shown->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->QDialog::result() == QDialog::Accepted; }, 10'000));
    EXPECT_FALSE(stored_secret(keychain_thread, secrets::GEMINI_API_KEY).has_value());
}

// Through the session's real keychain. Only in the test rig: it writes the
// application's own token entry, which on a desktop would be the operator's.
TEST_F(SettingsDialogTest, TokenCopiedAndReplacedThroughTheSystemKeychain)
{
    if (qEnvironmentVariableIsEmpty("DZ_RIG_DIR") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "writes the real token entry: only inside scripts/with-test-env";
    auto in = inputs();
    in.secrets = settings_editor::SecretAccess{};
    auto dialog = open(std::move(in));
    ControlTab* tab = dialog->control_tab();
    auto after = [&](QPushButton* button, const QString& note) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab->token_note->text() == note; }, 10'000));
    };
    after(tab->copy, QStringLiteral("Token copied"));
    const QString first = QGuiApplication::clipboard()->text();
    EXPECT_EQ(first.size(), 43);
    EXPECT_TRUE(stored_secret(keychain_thread, secrets::CONTROL_TOKEN) == first);

    agree = true;
    after(tab->new_token, QStringLiteral("New token made — update your control surfaces"));
    after(tab->copy, QStringLiteral("Token copied"));
    const QString second = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(second != first);
    EXPECT_TRUE(stored_secret(keychain_thread, secrets::CONTROL_TOKEN) == second);
    expect_token_nowhere(*dialog, second);

    bool removed = false;
    QObject context;
    keychain_thread.run<tl::expected<void, QString>>(
        &context, [] { return secrets::delete_secret(secrets::CONTROL_TOKEN); },
        [&](tl::expected<void, QString>) { removed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return removed; }, 10'000));
}

TEST_F(SettingsDialogTest, ObsStreamCaptionsFieldsWarnOfScriptsWithout608AndKeepThePasswordInTheKeychain)
{
    auto in = inputs(R"({"target_language": "English", "obs_captions_enabled": true,
        "obs_captions_host": "studio.local", "obs_captions_port": "4460", "obs_captions_language": "Spanish"})");
    in.languages << QStringLiteral("Spanish") << QStringLiteral("Ukrainian") << QStringLiteral("Greek");
    auto dialog = open(std::move(in));
    OutputsTab* out = dialog->outputs_tab();
    EXPECT_TRUE(out->obs_captions_enabled->isChecked());
    EXPECT_EQ(out->obs_captions_host->text(), QStringLiteral("studio.local"));
    EXPECT_EQ(out->obs_captions_port->text(), QStringLiteral("4460"));
    EXPECT_EQ(out->obs_captions_language->currentText(), QStringLiteral("Spanish"));
    EXPECT_EQ(out->obs_password->entry()->echoMode(), QLineEdit::Password);

    const struct {
        const char* language; // as chosen; the first entry is the primary (English)
        bool warned;
    } cases[] = {{"Ukrainian", true}, {"Spanish", false}, {"Greek", true}, {"Translate to (primary)", false}};
    for (const auto& c : cases) {
        out->obs_captions_language->setCurrentText(QString::fromUtf8(c.language));
        EXPECT_EQ(out->obs_captions_warning->isVisibleTo(out), c.warned) << c.language;
        EXPECT_EQ(
            out->obs_captions_warning->text().contains(QStringLiteral("no CEA-608 characters")), c.warned)
            << c.language;
    }

    out->obs_captions_language->setCurrentText(QStringLiteral("Spanish"));
    out->obs_captions_port->setText(QStringLiteral(" "));
    out->obs_password->entry()->setText(QStringLiteral(" obs-secret "));
    dialog->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->QDialog::result() == QDialog::Accepted; }));
    const Json& result = *dialog->result_map();
    EXPECT_EQ(result["obs_captions_enabled"], true);
    EXPECT_EQ(result["obs_captions_host"], "studio.local");
    EXPECT_EQ(result["obs_captions_port"], "4455"); // emptied: the default
    EXPECT_EQ(result["obs_captions_language"], "Spanish");
    EXPECT_EQ(keychain.stored[secrets::OBS_WEBSOCKET_PASSWORD], QStringLiteral("obs-secret"));
    EXPECT_FALSE(home.read(QStringLiteral(".devidaz-azod-config.json")).contains("obs-secret"));
}

} // namespace
} // namespace dialogs
