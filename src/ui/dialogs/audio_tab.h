#pragma once

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QSlider;

namespace dialogs {

struct SettingsDialogInputs;
struct SettingsForm;

// Tab "Audio": the microphone, the noise gate and spoken output. UI thread.
class AudioTab : public QWidget {
    Q_OBJECT
public:
    // The slider counts thousandths: 0 to 600 stands for 0.0 to 0.6.
    static constexpr int THRESHOLD_STEPS = 1000;

    AudioTab(const SettingsDialogInputs& inputs, QWidget* parent);

    void fill(SettingsForm& form) const;
    // "Saved microphone 'X' not found — using 'Y'" while the list shows the
    // stand-in for a saved microphone that is not there; else empty.
    QString substitution_note() const;

    QComboBox* microphone = nullptr;
    QCheckBox* noise_gate = nullptr;
    QSlider* threshold = nullptr;
    QCheckBox* audio_out_enabled = nullptr;
    QComboBox* voice_output = nullptr;

private:
    std::optional<QString> missing_input_; // the saved microphone not listed
    int stand_in_row_ = -1; // the row chosen in its place
};

} // namespace dialogs
