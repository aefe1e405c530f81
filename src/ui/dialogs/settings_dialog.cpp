#include "ui/dialogs/settings_dialog.h"

#include "secrets/keychain_thread.h"
#include "settings/settings_file.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/audio_tab.h"
#include "ui/dialogs/control_tab.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/language_tab.h"
#include "ui/dialogs/outputs_tab.h"
#include "ui/dialogs/secret_entry.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace dialogs {
namespace {

// Whether each secret the dialog shows is stored, read in one keychain call.
struct Presences {
    settings_editor::SecretPresence api_key;
    settings_editor::SecretPresence relay_credential;
    settings_editor::SecretPresence control_token;
    settings_editor::SecretPresence youtube_url;
    settings_editor::SecretPresence obs_password;
    settings_editor::SecretPresence self_relay_token;
};

} // namespace

MessageBoxes MessageBoxes::standard()
{
    MessageBoxes boxes;
    boxes.error = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    boxes.information = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    boxes.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    };
    return boxes;
}

SettingsDialog::SettingsDialog(SettingsDialogInputs inputs, QWidget* main_window, MessageBoxes boxes)
    : QDialog(main_window)
    , inputs_(std::move(inputs))
    , boxes_(std::move(boxes))
{
    setWindowTitle(SETTINGS_TITLE);
    setModal(true);
    // The tabs scroll, so the dialog may be as short as a small laptop's screen.
    setMinimumSize(560, 400);
    resize(fitting_on_screen(main_window, QSize(720, 700)));

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    tabs_ = new QTabWidget(this);
    language_ = new LanguageTab(inputs_, tabs_);
    audio_ = new AudioTab(inputs_, tabs_);
    outputs_ = new OutputsTab(inputs_, tabs_);
    control_ = new ControlTab(inputs_, boxes_, tabs_);
    tabs_->addTab(scrolled(language_), as_written(TAB_LANGUAGE));
    tabs_->addTab(scrolled(audio_), as_written(TAB_AUDIO));
    tabs_->addTab(scrolled(outputs_), as_written(TAB_OUTPUTS));
    tabs_->addTab(scrolled(control_), as_written(TAB_CONTROL));
    auto* notebook = new QVBoxLayout;
    notebook->setContentsMargins(12, 12, 12, 6);
    notebook->addWidget(tabs_);
    window->addLayout(notebook, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    window->addWidget(line);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(PADX, 12, PADX, 12);
    bar->addStretch(1);
    start_button_ = new QPushButton(START_BUTTON, this);
    bar->addWidget(start_button_);
    window->addLayout(bar);
    // Enter in a field must press nothing: during a run the start button
    // restarts it, and "Remove" deletes a stored key. A dialog makes its
    // first auto-default button the default one, so none may be.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    take_blocklist(settings_editor::read_blocklist_text(inputs_.blocklist_path));
    connect(language_->blocked_words, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_blocklist_)
            blocklist_sync_.box_edited(QDateTime::currentDateTime());
    });
    connect(language_->open_file, &QPushButton::clicked, this, &SettingsDialog::open_blocklist_file);
    connect(language_->open_glossary, &QPushButton::clicked, this, &SettingsDialog::open_glossary_file);
    connect(start_button_, &QPushButton::clicked, this, &SettingsDialog::start);

    // The keychain answers on a worker; only whether a secret is stored comes back.
    const settings_editor::SecretAccess access = inputs_.secrets;
    inputs_.keychain_thread->run<Presences>(
        this,
        [access] {
            return Presences{settings_editor::presence_of(access.read(secrets::GEMINI_API_KEY)),
                settings_editor::presence_of(access.read(secrets::RELAY_CREDENTIAL)),
                settings_editor::presence_of(access.read(secrets::CONTROL_TOKEN)),
                settings_editor::presence_of(access.read(secrets::YOUTUBE_CAPTIONS_URL)),
                settings_editor::presence_of(access.read(secrets::OBS_WEBSOCKET_PASSWORD)),
                settings_editor::presence_of(access.read(secrets::SELF_RELAY_TOKEN))};
        },
        [this](const Presences& presence) {
            language_->api_key->set_presence(presence.api_key);
            outputs_->relay_credential->set_presence(presence.relay_credential);
            outputs_->youtube_url->set_presence(presence.youtube_url);
            control_->set_token_presence(presence.control_token);
            outputs_->obs_password->set_presence(presence.obs_password);
            outputs_->self_relay_token->set_presence(presence.self_relay_token);
        });
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::fill_blocklist(const QString& text)
{
    filling_blocklist_ = true;
    language_->blocked_words->setPlainText(text);
    filling_blocklist_ = false;
    blocklist_sync_.settled(text, language_->blocked_words->toPlainText());
}

void SettingsDialog::take_blocklist(const settings_editor::BlocklistDisk& disk)
{
    blocklist_locked_ = disk.unusable;
    language_->blocked_words->setReadOnly(blocklist_locked_);
    fill_blocklist(blocklist_locked_
            ? BLOCKLIST_UNUSABLE.arg(QDir::toNativeSeparators(inputs_.blocklist_path))
            : disk.text);
}

void SettingsDialog::sync_blocklist()
{
    const settings_editor::BlocklistDisk disk = settings_editor::read_blocklist_text(inputs_.blocklist_path);
    // A file that could not be read stays locked until it can be: then the
    // box shows it as it is now.
    if (blocklist_locked_ || disk.unusable) {
        if (blocklist_locked_ != disk.unusable)
            take_blocklist(disk);
        return;
    }
    if (blocklist_sync_.decide(disk, language_->blocked_words->toPlainText())
        == settings_editor::BlocklistSync::Action::refresh_box)
        fill_blocklist(disk.text);
}

void SettingsDialog::write_blocklist()
{
    sync_blocklist();
    if (blocklist_locked_)
        return;
    const QString box = language_->blocked_words->toPlainText();
    // A failed write is ignored: the words stay in the box.
    if (settings_editor::write_blocklist_text(inputs_.blocklist_path, box))
        blocklist_sync_.settled(settings_editor::read_blocklist_text(inputs_.blocklist_path).text, box);
}

void SettingsDialog::open_blocklist_file()
{
    write_blocklist();
    open_in_editor(inputs_.blocklist_path, BLOCKED_WORDS_TITLE);
}

void SettingsDialog::open_glossary_file()
{
    if (!QFileInfo::exists(inputs_.glossary_path)) {
        QSaveFile file(inputs_.glossary_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(GLOSSARY_TEMPLATE.toUtf8());
            file.commit();
        }
    }
    open_in_editor(inputs_.glossary_path, GLOSSARY_TITLE);
}

void SettingsDialog::open_in_editor(const QString& path, const QString& title)
{
    const settings_editor::EditorCommand command
        = inputs_.editor.value_or(settings_editor::editor_command(path));
    QProcess editor;
    editor.setProgram(command.program);
    editor.setArguments(command.arguments);
    editor.setStandardOutputFile(QProcess::nullDevice());
    editor.setStandardErrorFile(QProcess::nullDevice());
    if (!editor.startDetached()) {
        boxes_.information(
            this, title, QStringLiteral("Edit this file:\n%1\n\n(%2)").arg(path, editor.errorString()));
    }
}

void SettingsDialog::start()
{
    if (saving_secrets_)
        return;
    settings_editor::SettingsForm form;
    language_->fill(form);
    audio_->fill(form);
    outputs_->fill(form);
    control_->fill(form);
    if (!form.input_label) {
        boxes_.error(this, ERROR_TITLE, NO_INPUT_DEVICE);
        return;
    }
    result_ = settings_editor::build_settings_result(form);
    if (!result_) {
        boxes_.error(this, ERROR_TITLE, NO_INPUT_DEVICE);
        return;
    }
    const SettingsFile::MergeOutcome saved = inputs_.settings_file->merge_write(*result_);
    if (saved.failure) {
        // The run still starts with these settings; they last until the app closes.
        boxes_.error(this, SETTINGS_NOT_SAVED_TITLE,
            QStringLiteral(
                "Could not save the settings to %1:\n%2\n\nThe new settings apply until Devidaz Azod "
                "is closed.")
                .arg(inputs_.settings_file->path(), *saved.failure));
    }
    if (const QString note = audio_->substitution_note(); !note.isEmpty())
        status_notes_ << note;
    if (saved.backup)
        status_notes_ << SETTINGS_BACKUP_KEPT.arg(QDir::toNativeSeparators(*saved.backup));
    write_blocklist();

    std::vector<settings_editor::SecretEdit> edits;
    for (const SecretEntry* entry : {language_->api_key, outputs_->relay_credential, outputs_->youtube_url,
             outputs_->obs_password, outputs_->self_relay_token}) {
        const settings_editor::SecretEdit edit = entry->edit();
        if (edit.kind != settings_editor::SecretEdit::Kind::keep)
            edits.push_back(edit);
    }
    if (edits.empty()) {
        accept();
        return;
    }
    saving_secrets_ = true;
    start_button_->setEnabled(false);
    const settings_editor::SecretAccess access = inputs_.secrets;
    const int attempt = ++secret_attempt_;
    inputs_.keychain_thread->run<std::vector<settings_editor::SecretFailure>>(
        this, [access, edits] { return settings_editor::apply_secret_edits(access, edits); },
        [this, attempt](std::vector<settings_editor::SecretFailure> failures) {
            if (attempt == secret_attempt_)
                finish_start(failures);
        });
    // The keychain may hang in its own call; the answer is then dropped.
    QTimer::singleShot(inputs_.keychain_wait, this, [this, attempt] {
        if (attempt != secret_attempt_ || !saving_secrets_)
            return;
        ++secret_attempt_;
        saving_secrets_ = false;
        start_button_->setEnabled(true);
        boxes_.error(this, KEYCHAIN_TITLE,
            KEYCHAIN_NOT_ANSWERING.arg(
                std::chrono::duration_cast<std::chrono::seconds>(inputs_.keychain_wait).count()));
        accept();
    });
}

void SettingsDialog::finish_start(const std::vector<settings_editor::SecretFailure>& failures)
{
    saving_secrets_ = false;
    start_button_->setEnabled(true);
    if (!failures.empty()) {
        QStringList lines;
        for (const settings_editor::SecretFailure& failure : failures)
            lines << QStringLiteral("%1: %2").arg(failure.key == secrets::GEMINI_API_KEY
                    ? QStringLiteral("Gemini API key")
                    : failure.key == secrets::YOUTUBE_CAPTIONS_URL ? QStringLiteral("YouTube ingestion URL")
                    : failure.key == secrets::SELF_RELAY_TOKEN     ? QStringLiteral("Relay publish token")
                                                                   : QStringLiteral("Overlay credential"),
                failure.reason);
        boxes_.error(this, KEYCHAIN_TITLE,
            QStringLiteral("Could not update the system keychain:\n%1").arg(lines.join(QLatin1Char('\n'))));
    }
    accept();
}

void SettingsDialog::reject()
{
    // Closing while the keychain is being written would lose the answer; the
    // wait for it is bounded by keychain_wait.
    if (saving_secrets_)
        return;
    QDialog::reject();
}

void SettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        sync_blocklist();
}

} // namespace dialogs
