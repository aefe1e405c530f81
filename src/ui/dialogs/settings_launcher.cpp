/*
 * Opens the settings dialog once the audio devices and LAN addresses have been listed off the UI
 * thread, then reports through exactly one of two callbacks. pending_ spans the listing and the
 * dialog, so a further open meanwhile is ignored and calls neither callback.
 */
#include "ui/dialogs/settings_launcher.h"

#include "audio/audio_devices.h"
#include "base/threads/off_thread_call.h"
#include "outputs/lan_addresses.h"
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
    struct Listed {
        std::optional<AudioDeviceList> devices;
        QStringList lan_addresses;
    };
    call_off_thread(
        device_listing_, this,
        [] {
            auto devices = list_audio_devices();
            return Listed{devices ? std::optional(std::move(*devices)) : std::nullopt, lan_ipv4_addresses()};
        },
        [this, parent = QPointer<QWidget>(parent), inputs = std::move(inputs), chosen = std::move(chosen),
            cancelled = std::move(cancelled)](Listed listed) {
            // Asked for only now, so the dialog starts from the settings as they are after the
            // listing.
            SettingsDialogInputs in = inputs();
            in.lan_addresses = std::move(listed.lan_addresses);
            const std::optional<AudioDeviceList>& devices = listed.devices;
            // If the listing failed, the device fields stay as inputs() gave them.
            if (devices) {
                in.inputs = devices->inputs();
                in.outputs = devices->outputs();
                in.default_output = devices->default_output;
            }
            SettingsDialog dialog(std::move(in), parent);
            dialog.exec();
            // Cleared before the callbacks, so either may open the dialog again.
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
