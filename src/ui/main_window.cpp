#include "ui/main_window.h"

#include "audio/level_bar_motion.h"
#include "base/product.h"
#include "ui/level_meter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 400;

QFont helvetica(int points, bool bold = false)
{
    QFont font(QStringLiteral("Helvetica"), points, bold ? QFont::Bold : QFont::Normal);
    return font;
}

QString colours(QLatin1StringView text, QLatin1StringView background)
{
    return QStringLiteral("color: %1; background: %2;").arg(text, background);
}

QLabel* bar_label(
    QWidget* parent, const QString& text, QLatin1StringView colour, int points, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(colours(colour, product::BAR_BG));
    label->setFont(helvetica(points, bold));
    return label;
}

// Fills a container's background without a style sheet, which would cascade
// into the buttons and lists inside it.
void paint_background(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A row of the control bar; its widgets get their outer margins from add_padded.
QHBoxLayout* bar_row(QWidget* controls, QVBoxLayout* rows)
{
    auto* row = new QWidget(controls);
    paint_background(row, QColor(product::BAR_BG));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rows->addWidget(row);
    return layout;
}

// Wraps `widget` in a holder with these outer margins, so that each widget of
// a row keeps its own spacing however the row stretches.
void add_padded(QHBoxLayout* row, QWidget* widget, int left, int right, int top, int bottom)
{
    auto* holder = new QWidget(widget->parentWidget());
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    widget->setParent(holder);
    layout->addWidget(widget);
    row->addWidget(holder);
}

} // namespace

int MainWindow::gain_to_slider(double gain)
{
    const long position = std::lround(gain * 10.0);
    return static_cast<int>(std::clamp(position, 5L, 50L));
}

double MainWindow::slider_to_gain(int position)
{
    return position / 10.0;
}

MainWindow::MainWindow(const Initial& initial)
{
    setWindowTitle(product::APP_NAME);
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    paint_background(this, Qt::black);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    text_display = new QPlainTextEdit(this);
    text_display->setObjectName(QStringLiteral("captions"));
    text_display->setAccessibleName(QStringLiteral("Captions"));
    text_display->setFont(helvetica(36, true));
    text_display->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_display->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_display->setFrameShape(QFrame::NoFrame);
    text_display->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: white; background: black; border: none; }"));
    text_display->document()->setDocumentMargin(40);
    outer->addWidget(text_display, 1);

    controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("controls"));
    paint_background(controls, QColor(product::BAR_BG));
    auto* rows = new QVBoxLayout(controls);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    outer->addWidget(controls, 0);

    // First row: brand and buttons.
    QHBoxLayout* first = bar_row(controls, rows);
    brand = bar_label(controls, QStringLiteral("● DEVIDAZ AZOD"), product::BRAND_ACCENT, 12, true);
    add_padded(first, brand, 12, 8, 6, 2);
    auto button = [&](const QString& text) {
        auto* b = new QPushButton(text, controls);
        b->setAccessibleName(text);
        add_padded(first, b, 2, 2, 6, 2);
        return b;
    };
    start_btn = button(QStringLiteral("▶ Start"));
    stop_btn = button(QStringLiteral("⏹ Stop"));
    stop_btn->setEnabled(false);
    clear_btn = button(QStringLiteral("✕ Clear"));
    mute_btn = button(QStringLiteral("🔇 Mute"));
    screen_btn = button(QStringLiteral("🖥 Screen"));
    settings_btn = button(QStringLiteral("⚙ Settings"));
    help_btn = button(QStringLiteral("? Help"));
    guide_btn = button(QStringLiteral("📖 Guide"));
    first->addStretch(1);

    // Second row: language, voice, then gain and meter from the right.
    QHBoxLayout* audio = bar_row(controls, rows);
    add_padded(
        audio, bar_label(controls, QStringLiteral("Translate to:"), product::MUTED_GREY, 10), 12, 4, 2, 4);
    lang_menu = new QComboBox(controls);
    lang_menu->setAccessibleName(QStringLiteral("Translate to"));
    lang_menu->addItems(initial.languages);
    lang_menu->setCurrentText(initial.language);
    lang_menu->setEditable(false);
    lang_menu->setMinimumContentsLength(12);
    lang_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    add_padded(audio, lang_menu, 2, 2, 2, 4);
    speak_chk = new QCheckBox(QStringLiteral("🔊 Speak"), controls);
    speak_chk->setChecked(initial.speak);
    speak_chk->setFocusPolicy(Qt::NoFocus);
    speak_chk->setStyleSheet(QStringLiteral("QCheckBox { color: #ccccdd; background: %1; }"
                                            "QCheckBox:hover { color: #fff; background: %1; }")
                                 .arg(product::BAR_BG));
    add_padded(audio, speak_chk, 10, 2, 2, 4);
    audio->addStretch(1);

    gain_label = bar_label(controls, QStringLiteral("Mic gain %1×").arg(initial.gain, 0, 'f', 1),
        QLatin1StringView("#ccccdd"), 10);
    add_padded(audio, gain_label, 16, 2, 2, 4);
    gain_scale = new QSlider(Qt::Horizontal, controls);
    gain_scale->setAccessibleName(QStringLiteral("Mic gain"));
    gain_scale->setRange(5, 50);
    gain_scale->setSingleStep(1);
    gain_scale->setPageStep(1);
    gain_scale->setFixedWidth(130);
    gain_scale->setFocusPolicy(Qt::StrongFocus);
    gain_scale->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { background: #26263a; height: 6px; }"
                       "QSlider::handle:horizontal { background: #ccccdd; width: 12px; margin: -4px 0; }"
                       "QSlider::handle:horizontal:hover { background: %1; }")
            .arg(product::BRAND_ACCENT));
    gain_scale->setValue(gain_to_slider(initial.gain));
    add_padded(audio, gain_scale, 4, 8, 0, 2);
    add_padded(audio, bar_label(controls, QStringLiteral("🎙"), product::MUTED_GREY, 11), 10, 2, 2, 4);
    level_canvas = new LevelBar(controls, QSize(METER_WIDTH, METER_HEIGHT), QColor(QStringLiteral("#26263a")),
        QColor(QStringLiteral("#22c55e")));
    level_canvas->setAccessibleName(QStringLiteral("Input level"));
    add_padded(audio, level_canvas, 2, 12, 2, 4);

    // Third row: status dot and line.
    QHBoxLayout* status_row = bar_row(controls, rows);
    status_dot = new StatusDot(controls, QColor(product::BAR_BG));
    add_padded(status_row, status_dot, 12, 4, 0, 5);
    status = bar_label(controls, QString(), product::MUTED_GREY, 10);
    // Screen readers read the status itself; the description says what it is.
    status->setAccessibleDescription(QStringLiteral("Status"));
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_padded(status_row, status, 0, 12, 0, 5);
    status_row->setStretch(1, 1);
}

void MainWindow::set_controls_visible(bool visible)
{
    controls->setVisible(visible);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The application decides how to end; the window never closes by itself.
    event->ignore();
    emit close_requested();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        emit first_shown();
    }
}
