#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace dialogs {

// The message boxes the dialogs show; QMessageBox unless a test answers them.
// UI thread.
struct MessageBoxes {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;

    static MessageBoxes standard();
};

} // namespace dialogs
