#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QVBoxLayout;

namespace settings_editor {
struct SettingsForm;
} // namespace settings_editor

namespace dialogs {

class SecretEntry;
struct SettingsDialogInputs;

// Tab "ProPresenter / OBS": the caption screen's layout, the caption web
// overlay, the hosted relay with its credential, the ProPresenter link, the
// captions into the OBS stream with their password, captions into a YouTube
// stream, and the transcripts. UI thread.
class OutputsTab : public QWidget {
    Q_OBJECT
public:
    OutputsTab(const SettingsDialogInputs& inputs, QWidget* parent);

    void fill(settings_editor::SettingsForm& form) const;

    QComboBox* pp_layout = nullptr; // the caption, or the two current lines
    QComboBox* caption_screen_layout = nullptr; // 🖥 Screen: as captions arrive, or on two lines
    QLineEdit* caption_screen_chars = nullptr;
    QCheckBox* obs_enabled = nullptr;
    QLineEdit* obs_port = nullptr;
    QLineEdit* event_name = nullptr; // on the audience card
    QCheckBox* cloud_overlay_enabled = nullptr;
    SecretEntry* relay_credential = nullptr;
    // Every language into the operator's own devidaz-relay; its publish token is a secret.
    QCheckBox* self_relay_enabled = nullptr;
    QLineEdit* self_relay_address = nullptr;
    QLineEdit* self_relay_event = nullptr;
    SecretEntry* self_relay_token = nullptr;
    // Captions into a YouTube live stream: its caption ingestion URL is a secret.
    QCheckBox* youtube_captions_enabled = nullptr;
    SecretEntry* youtube_url = nullptr;
    QComboBox* youtube_captions_language = nullptr; // the first entry is the primary
    QCheckBox* pp_enabled = nullptr;
    QLineEdit* pp_host = nullptr;
    QLineEdit* pp_port = nullptr;
    QLineEdit* pp_max_chars = nullptr;
    QComboBox* pp_target = nullptr;
    // The language each target shows when a run has several; the first entry
    // is the primary ("Translate to").
    QComboBox* pp_stage_language = nullptr;
    QComboBox* pp_audience_language = nullptr;
    // Captions into the OBS stream (CEA-608); the warning shows while the
    // chosen language's script has no 608 characters.
    QCheckBox* obs_captions_enabled = nullptr;
    QLineEdit* obs_captions_host = nullptr;
    QLineEdit* obs_captions_port = nullptr;
    SecretEntry* obs_password = nullptr;
    QComboBox* obs_captions_language = nullptr;
    QLabel* obs_captions_warning = nullptr;
    QCheckBox* transcripts_enabled = nullptr;
    QLineEdit* transcripts_folder = nullptr;
    QPushButton* choose_transcripts = nullptr; // a folder chooser
    QPushButton* open_transcripts = nullptr; // "📄 Transcripts": the folder in the file manager

private:
    void add_youtube_captions(QVBoxLayout* tab, const SettingsDialogInputs& inputs);
    void add_self_hosted_relay(QVBoxLayout* tab, const SettingsDialogInputs& inputs);
};

} // namespace dialogs
