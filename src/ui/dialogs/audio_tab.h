#pragma once

#include <QWidget>

#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QSlider;

namespace settings_editor {
struct SettingsForm;
} // namespace settings_editor

namespace dialogs {

struct SettingsDialogInputs;

// Tab "Audio": the microphone, the noise gate and spoken output. UI thread.
class AudioTab : public QWidget {
    Q_OBJECT
public:
    // The slider counts thousandths: 0 to 600 stands for 0.0 to 0.6.
    static constexpr int THRESHOLD_STEPS = 1000;

    AudioTab(const SettingsDialogInputs& inputs, QWidget* parent);

    void fill(settings_editor::SettingsForm& form) const;
    // "Saved microphone 'X' not found — using 'Y'" while the list shows the
    // stand-in for a saved microphone that is not there; else empty.
    QString substitution_note() const;
    // The same for the voice output: "Saved speaker 'X' not found — …".
    QString output_substitution_note() const;

    QComboBox* microphone = nullptr;
    QCheckBox* noise_gate = nullptr;
    QSlider* threshold = nullptr;
    QCheckBox* audio_out_enabled = nullptr;
    QComboBox* voice_output = nullptr;

private:
    // A saved device that is not listed, and the row shown in its place.
    struct StandIn {
        QString kind; // "microphone" or "speaker"
        std::optional<QString> missing;
        int row = -1;

        // The note while `list` still shows the stand-in; else empty.
        QString note(const QComboBox* list) const;
    };

    // Says a stand-in under `list` in the warning colour while it is shown.
    void add_stand_in_note(QBoxLayout* tab, QComboBox* list, StandIn& stand_in);

    StandIn input_stand_in_{QStringLiteral("microphone"), std::nullopt};
    StandIn output_stand_in_{QStringLiteral("speaker"), std::nullopt};
};

} // namespace dialogs
