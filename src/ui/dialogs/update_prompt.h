#pragma once

#include "ui/dialogs/message_boxes.h"
#include "update/update_check.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace dialogs {

// The start-up update check as the operator meets it: the manifest is fetched
// without blocking; when it offers a newer version, 1500 ms later a yes/no
// box asks to open the download page, and whatever the answer the status line
// gets the 🔔 text. While `held` says so (a run is on, a window fills the
// screen) the 🔔 text comes at once and the question waits until it is no
// longer held: a box never opens by itself over a live picture. Owned by the
// application object; lives and runs on the UI thread.
class UpdatePrompt : public QObject {
    Q_OBJECT
public:
    using SetStatus = std::function<void(const QString& status)>;
    using Held = std::function<bool()>;

    // `main_window` is where the box appears; when it is gone by then, nothing
    // is shown. `set_status` shows the 🔔 text (more than once is harmless);
    // `held`, when given, is asked again every `recheck` while it holds.
    UpdatePrompt(QWidget* main_window, SetStatus set_status, MessageBoxes boxes = MessageBoxes::standard(),
        QObject* parent = nullptr, Held held = {},
        std::chrono::milliseconds recheck = std::chrono::milliseconds(1000));

    // Starts the check against `base` (without trailing "/").
    void start(const QString& base, const QString& running_version,
        std::chrono::milliseconds prompt_delay = std::chrono::milliseconds(1500),
        std::chrono::milliseconds timeout = std::chrono::seconds(8));

private:
    void prompt(const UpdateOffer& offer);

    QPointer<QWidget> main_window_;
    SetStatus set_status_;
    Held held_;
    std::chrono::milliseconds recheck_;
    MessageBoxes boxes_;
    UpdateChecker checker_;
};

// Opens the online tutorial page in the default browser; a browser that
// cannot be opened is ignored. UI thread.
void open_online_guide();

} // namespace dialogs
