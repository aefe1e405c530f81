#pragma once

#include "captions/layout_sink.h"
#include "outputs/display_choice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QPoint;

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
        // The run's languages, the primary first, and which one the window
        // shows; the window's menu (right button) or the L key chooses another.
        std::function<QStringList()> languages = {};
        std::function<int()> language = {};
        std::function<void(int)> choose_language = {};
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
    // What the screen shows now, as it came or laid out on a style's lines
    // (bottom-aligned, in a type that fits the style's columns). Kept while
    // the window is closed, shown when it opens.
    void show(const captions::layout::Shown& shown);
    // Closes the window (also its close request and Escape) and restores the status.
    void close_caption_screen();
    // The window's language menu at `where` (global), and the L key: the next language.
    void show_language_menu(const QPoint& where);
    void next_language();

    QWidget* window() const;
    QLabel* label() const { return _capwin_label; }
    std::optional<int> index() const { return _capwin_idx; }

private:
    void render();

    QWidget* main_window_;
    Hooks hooks_;
    captions::layout::Shown shown_;
    int font_size_ = 0; // the display's caption size, before fitting the style's columns
    // The type size in which a style's columns fit, found once for its
    // columns, the text width and the display's size.
    struct Fit {
        int chars = 0;
        int width = 0;
        int base = 0;
        int size = 0;
    };
    Fit fit_;
    QPointer<CaptionWindow> _capwin;
    QLabel* _capwin_label = nullptr;
    std::optional<int> _capwin_idx;
};
