#pragma once

#include "base/threads/abandonable_worker.h"
#include "settings/config.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace dialogs {

// What a confirmed settings dialog asks for.
struct SettingsChoice {
    Json result; // the keys it set
    // The microphone chosen, which may stand in for a saved one that is not
    // saved over: the running status names the one the run uses.
    QString input_name;
    QStringList notes; // what its Start reports, for the status line
};

// Opens the settings dialog, one at a time, once the device lists are read
// off the UI thread (listing blocks while the audio library probes its
// host interfaces). UI thread.
class SettingsLauncher : public QObject {
    Q_OBJECT
public:
    // `inputs` fills the dialog's inputs but the devices, when it opens;
    // `chosen` hears of a confirmed dialog, `cancelled` of one closed without.
    void open(QWidget* parent, std::function<SettingsDialogInputs()> inputs,
        std::function<void(const SettingsChoice&)> chosen, std::function<void()> cancelled);

private:
    AbandonableWorker device_listing_;
    bool pending_ = false;
};

} // namespace dialogs
