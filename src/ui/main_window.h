#pragma once

#include "ui/caption_area.h"

#include <tl/expected.hpp>

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class LevelBar;
class StatusDot;

// The main window: the caption area above the three-row control bar. It
// shows what it is told (captions, status, level, run and mute state) and
// says what the operator asked for through its signals; what to do about a
// request is the application's business. UI thread only.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    struct Initial {
        QStringList languages;
        QString language;
        bool speak = false;
        double gain = 1.0;
    };

    explicit MainWindow(const Initial& initial);

    // Gain slider positions are tenths: 5 … 50 for 0.5× … 5.0×.
    static int gain_to_slider(double gain);
    static double slider_to_gain(int position);

    // Appends caption text at the end and keeps it in view; once the area
    // holds CAPTION_AREA_LIMIT characters it keeps the newest CAPTION_AREA_KEEP.
    void append_caption(const QString& text);
    void clear_captions();
    // Start is offered while no run is active, Stop while one is.
    void set_running(bool running);
    void set_muted(bool muted);
    // Clear/Show: the caption area empties, and the Clear button becomes Show
    // while captions are hidden.
    void set_captions_hidden(bool hidden);
    void show_status(const QString& text, const QString& dot_colour);
    // What the status line's tooltip says when the pointer rests on it, read then.
    void set_status_detail(std::function<QString()> detail);
    void show_level(int width_px, const QColor& colour);
    void show_clip(bool clipping);
    // One tick of the input meter: the bar moves towards `level` (a rise at
    // once, a fall in steps), and the clip light stays on a while after the
    // last tick that `clipped`, long enough to be seen.
    void show_meter(double level, bool clipped);
    // The window's and the application's icon, from assets/ in `folder`.
    void load_icon(const QString& folder);
    void show_gain(double gain);
    double gain() const;
    // Programmatic choices: no request signal is emitted.
    void set_language(const QString& language);
    // The speaker named (by the field, or by show control).
    void show_speaker(const QString& name);
    void set_speak(bool speak);
    // The languages of the run, the primary first: the caption area shows the
    // primary again, and with more than one the operator may choose another.
    void set_run_languages(const QStringList& languages);
    // Which of them the caption area shows (its index, the primary 0).
    int shown_lane() const { return shown_lane_; }
    // Overlay mode: a see-through caption area on top of other windows, no
    // control bar. Returns why not where the system cannot do it.
    tl::expected<void, QString> set_overlay_mode(bool on);
    bool overlay_mode() const { return overlay_mode_; }
    void toggle_fullscreen();

    // The widgets, for tests and accessibility checks; the application talks
    // to the window only through the methods and signals above.
    struct Widgets {
        QPlainTextEdit* text_display = nullptr;
        QWidget* controls = nullptr;
        QLabel* brand = nullptr;
        QPushButton* start_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        QPushButton* clear_btn = nullptr;
        QPushButton* mute_btn = nullptr;
        QPushButton* screen_btn = nullptr;
        QPushButton* audience_btn = nullptr;
        QPushButton* settings_btn = nullptr;
        QPushButton* help_btn = nullptr;
        QPushButton* guide_btn = nullptr;
        QComboBox* lang_menu = nullptr;
        QCheckBox* speak_chk = nullptr;
        QComboBox* shown_language = nullptr;
        QLabel* gain_label = nullptr;
        QLineEdit* speaker = nullptr;
        QSlider* gain_scale = nullptr;
        LevelBar* level_canvas = nullptr;
        StatusDot* status_dot = nullptr;
        QLabel* status = nullptr;
    };
    const Widgets& widgets() const { return w_; }

signals:
    void start_requested();
    void stop_requested();
    void clear_requested();
    void mute_requested();
    void screen_requested();
    void audience_requested();
    void settings_requested();
    void help_requested();
    void guide_requested();
    void overlay_requested();
    // The operator chose a language in the menu (also the one already shown).
    void language_chosen(const QString& language);
    void speak_toggled(bool speak);
    // The operator named who speaks (Enter, or leaving the field); "" for nobody.
    void speaker_entered(const QString& name);
    void gain_moved(double gain);
    // Escape or the window's close button: the window never closes by itself.
    void close_requested();
    // Emitted once, when the window is first shown.
    void first_shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void connect_requests();

    Widgets w_;
    bool shown_once_ = false;
    bool overlay_mode_ = false;
    int shown_lane_ = 0;
    double meter_shown_ = 0.0;
    int clip_ticks_ = 0;
    std::function<QString()> status_detail_;
};
