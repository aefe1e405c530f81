#pragma once

#include "settings/config.h"
#include "settings_editor/blocklist_text.h"
#include "ui/dialogs/message_boxes.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <vector>

class QPushButton;
class QTabWidget;

namespace dialogs {

class AudioTab;
class ControlTab;
class LanguageTab;
class OutputsTab;

// The modal settings window. Its one action, "▶  Start Translation", saves
// the settings, the user's blocked words and the keychain entries and closes
// with a result; any other way of closing leaves everything as it was (only
// words written by "Open file…" stay written). Built for each opening, on the
// UI thread, which runs all of its methods.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(
        SettingsDialogInputs inputs, QWidget* main_window, MessageBoxes boxes = MessageBoxes::standard());
    ~SettingsDialog() override;

    // The result map after Start (`device_index` first, then the saved keys
    // in order); absent otherwise.
    const std::optional<Json>& result_map() const { return result_; }
    // What the status line should say after Start besides the run's own
    // status (a damaged settings file kept as a backup); empty mostly.
    const QStringList& status_notes() const { return status_notes_; }

    // The command of "▶  Start Translation".
    void start();
    // The command of "Open file…" beside the blocked words.
    void open_blocklist_file();
    // The command of "Open file…" beside the glossary: the file, made with a
    // few lines of explanation when there is none yet, in the editor.
    void open_glossary_file();
    // Takes in edits made to the blocklist file by an external editor (runs
    // when the dialog becomes active again and before every write).
    void sync_blocklist();

    LanguageTab* language_tab() const { return language_; }
    AudioTab* audio_tab() const { return audio_; }
    OutputsTab* outputs_tab() const { return outputs_; }
    ControlTab* control_tab() const { return control_; }
    QPushButton* start_button() const { return start_button_; }
    QTabWidget* tabs() const { return tabs_; }

public Q_SLOTS:
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Shows the file in the box, or, when it cannot be used, says so and
    // locks the box so that nothing is written over the file.
    void take_blocklist(const settings_editor::BlocklistDisk& disk);
    void fill_blocklist(const QString& text);
    void write_blocklist();
    void finish_start(const std::vector<settings_editor::SecretFailure>& failures);
    void open_in_editor(const QString& path, const QString& title);

    SettingsDialogInputs inputs_;
    MessageBoxes boxes_;
    QTabWidget* tabs_;
    LanguageTab* language_;
    AudioTab* audio_;
    OutputsTab* outputs_;
    ControlTab* control_;
    QPushButton* start_button_;
    std::optional<Json> result_;
    QStringList status_notes_;
    settings_editor::BlocklistSync blocklist_sync_;
    bool filling_blocklist_ = false;
    bool blocklist_locked_ = false;
    bool saving_secrets_ = false;
    int secret_attempt_ = 0; // tells a keychain answer that came too late
};

} // namespace dialogs
