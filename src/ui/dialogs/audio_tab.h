#pragma once

#include <QWidget>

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

    QComboBox* microphone = nullptr;
    QCheckBox* noise_gate = nullptr;
    QSlider* threshold = nullptr;
    QCheckBox* audio_out_enabled = nullptr;
    QComboBox* voice_output = nullptr;
};

} // namespace dialogs
