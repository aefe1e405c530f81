#pragma once

#include "outputs/display_choice.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QWidget;
class CaptionWindow;

// The display list as Qt reports it, in Qt's order. UI thread.
std::vector<DisplayRect> get_displays();

// Large white captions on a black window, full screen on a chosen display
// or in a movable window. The screen button cycles it through the displays
// and closes it after the last. Lives on the UI thread, like all its methods.
class CaptionScreen : public QObject {
    Q_OBJECT
public:
    using CaptionSource = std::function<QString()>;
    using DisplaySource = std::function<std::vector<DisplayRect>()>;

    struct Hooks {
        CaptionSource caption_source; // the reported caption, read when the window opens
        std::function<void(const QString&)> set_status; // sets the status line
        std::function<void()> on_closed; // restores the status after a close
        DisplaySource displays = get_displays; // the display list, read at every press
    };

    CaptionScreen(QWidget* main_window, Hooks hooks);
    ~CaptionScreen() override;

    // The screen button's command.
    void toggle_caption_screen();
    // Creates the window when needed and places it: windowed when `idx` is
    // absent, else full screen on displays[idx].
    void _open_caption_screen(std::optional<int> idx, const std::vector<DisplayRect>& displays);
    // The reported caption changed: shown at once while the window exists.
    void show_caption(const QString& text);
    // Closes the window (also its close request and Escape) and restores the status.
    void close_caption_screen();

    QWidget* window() const;
    QLabel* label() const { return _capwin_label; }
    std::optional<int> index() const { return _capwin_idx; }

private:
    QWidget* main_window_;
    Hooks hooks_;
    QPointer<CaptionWindow> _capwin;
    QLabel* _capwin_label = nullptr;
    std::optional<int> _capwin_idx;
};
