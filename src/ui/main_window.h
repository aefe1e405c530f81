#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class LevelBar;
class StatusDot;

// The main window's widgets and layout: the caption area above the three-row
// control bar. Behaviour lives in TranslationDisplay; this class only builds
// and places. UI thread only.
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

    void set_controls_visible(bool visible);

    QPlainTextEdit* text_display = nullptr;
    QWidget* controls = nullptr;
    QLabel* brand = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QPushButton* screen_btn = nullptr;
    QPushButton* settings_btn = nullptr;
    QPushButton* help_btn = nullptr;
    QPushButton* guide_btn = nullptr;
    QComboBox* lang_menu = nullptr;
    QCheckBox* speak_chk = nullptr;
    QLabel* gain_label = nullptr;
    QSlider* gain_scale = nullptr;
    LevelBar* level_canvas = nullptr;
    StatusDot* status_dot = nullptr;
    QLabel* status = nullptr;

signals:
    void close_requested();
    // Emitted once, when the window is first shown.
    void first_shown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool shown_once_ = false;
};
