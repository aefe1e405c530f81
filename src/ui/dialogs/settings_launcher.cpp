#include "ui/dialogs/settings_launcher.h"

#include "audio/audio_devices.h"
#include "base/threads/off_thread_call.h"
#include "ui/dialogs/audio_tab.h"
#include "ui/dialogs/settings_dialog.h"

#include <QComboBox>
#include <QPointer>

namespace dialogs {

void SettingsLauncher::open(QWidget* parent, std::function<SettingsDialogInputs()> inputs,
    std::function<void(const SettingsChoice&)> chosen, std::function<void()> cancelled)
{
    if (pending_)
        return;
    pending_ = true;
    call_off_thread(
        device_listing_, this,
        []() -> std::optional<AudioDeviceList> {
            auto devices = list_audio_devices();
            return devices ? std::optional(std::move(*devices)) : std::nullopt;
        },
        [this, parent = QPointer<QWidget>(parent), inputs = std::move(inputs), chosen = std::move(chosen),
            cancelled = std::move(cancelled)](std::optional<AudioDeviceList> devices) {
            SettingsDialogInputs in = inputs();
            if (devices) {
                in.inputs = devices->inputs();
                in.outputs = devices->outputs();
                in.default_output = devices->default_output;
            }
            SettingsDialog dialog(std::move(in), parent);
            dialog.exec();
            pending_ = false;
            if (!dialog.result_map()) {
                cancelled();
                return;
            }
            chosen({*dialog.result_map(),
                settings_editor::split_device_label(dialog.audio_tab()->microphone->currentText()).name,
                dialog.status_notes()});
        });
}

} // namespace dialogs
