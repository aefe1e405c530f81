#include "ui/main_window.h"

#include "audio/level_bar_motion.h"
#include "base/product.h"
#include "captions/caption_constants.h"
#include "outputs/transcript.h"
#include "ui/level_meter.h"
#include "ui/window_overlay.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextCursor>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Every symbol the status line and the bar show.
const QString STATUS_SYMBOLS
    = QStringLiteral("🟢🟡🔴⚪🔇🎙🔊🔔📱🖥⚙📖✕▷▶⏹·—…→");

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

// Keeps a closed menu of the bar from changing under the wheel or a stray key:
// a change restarts the live run, so only a choice in the open list counts.
// The keys that open the list (Space, Alt+↓) and move the focus still work.
class DeliberateChoiceOnly : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            return true;
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            return !(key->modifiers() & Qt::AltModifier);
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        case Qt::Key_Space:
            return false;
        default:
            // Typing a letter would pick the first entry that begins with it.
            return !key->text().isEmpty() && key->text().at(0).isPrint();
        }
    }
};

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

    w_.text_display = new QPlainTextEdit(this);
    w_.text_display->setObjectName(QStringLiteral("captions"));
    w_.text_display->setAccessibleName(QStringLiteral("Captions"));
    w_.text_display->setFont(helvetica(36, true));
    w_.text_display->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    w_.text_display->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    w_.text_display->setFrameShape(QFrame::NoFrame);
    w_.text_display->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: white; background: black; border: none; }"));
    w_.text_display->document()->setDocumentMargin(40);
    outer->addWidget(w_.text_display, 1);

    w_.controls = new QWidget(this);
    w_.controls->setObjectName(QStringLiteral("controls"));
    paint_background(w_.controls, QColor(product::BAR_BG));
    auto* rows = new QVBoxLayout(w_.controls);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    outer->addWidget(w_.controls, 0);

    // First row: brand and buttons.
    QHBoxLayout* first = bar_row(w_.controls, rows);
    w_.brand = bar_label(w_.controls, QStringLiteral("● DEVIDAZ AZOD"), product::BRAND_ACCENT, 12, true);
    add_padded(first, w_.brand, 12, 8, 6, 2);
    auto button = [&](const QString& text) {
        auto* b = new QPushButton(text, w_.controls);
        b->setAccessibleName(text);
        add_padded(first, b, 2, 2, 6, 2);
        return b;
    };
    w_.start_btn = button(QStringLiteral("▶ Start"));
    w_.stop_btn = button(QStringLiteral("⏹ Stop"));
    w_.stop_btn->setEnabled(false);
    w_.clear_btn = button(QStringLiteral("✕ Clear"));
    w_.mute_btn = button(QStringLiteral("🔇 Mute"));
    w_.screen_btn = button(QStringLiteral("🖥 Screen"));
    w_.audience_btn = button(QStringLiteral("📱 Audience"));
    w_.settings_btn = button(QStringLiteral("⚙ Settings"));
    w_.help_btn = button(QStringLiteral("? Help"));
    w_.guide_btn = button(QStringLiteral("📖 Guide"));
    first->addStretch(1);

    // Second row: language, voice, then gain and meter from the right.
    QHBoxLayout* audio = bar_row(w_.controls, rows);
    add_padded(
        audio, bar_label(w_.controls, QStringLiteral("Translate to:"), product::MUTED_GREY, 10), 12, 4, 2, 4);
    w_.lang_menu = new QComboBox(w_.controls);
    w_.lang_menu->setAccessibleName(QStringLiteral("Translate to"));
    w_.lang_menu->addItems(initial.languages);
    w_.lang_menu->setEditable(false);
    w_.lang_menu->setFocusPolicy(Qt::StrongFocus); // the wheel gives no focus
    w_.lang_menu->installEventFilter(new DeliberateChoiceOnly(w_.lang_menu));
    set_language(initial.language);
    w_.lang_menu->setMinimumContentsLength(12);
    w_.lang_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    add_padded(audio, w_.lang_menu, 2, 2, 2, 4);
    w_.speak_chk = new QCheckBox(QStringLiteral("🔊 Speak"), w_.controls);
    w_.speak_chk->setChecked(initial.speak);
    w_.speak_chk->setFocusPolicy(Qt::NoFocus);
    w_.speak_chk->setStyleSheet(QStringLiteral("QCheckBox { color: #ccccdd; background: %1; }"
                                               "QCheckBox:hover { color: #fff; background: %1; }")
                                    .arg(product::BAR_BG));
    // The indicator is drawn by the style from the palette's base colour.
    QPalette speak_palette = w_.speak_chk->palette();
    speak_palette.setColor(QPalette::Base, QColor(product::BAR_BG));
    speak_palette.setColor(QPalette::Text, QColor(QStringLiteral("#ccccdd")));
    w_.speak_chk->setPalette(speak_palette);
    add_padded(audio, w_.speak_chk, 10, 2, 2, 4);
    // Which of a run's languages the caption area shows; only there while a
    // run translates into more than one.
    w_.shown_language = new QComboBox(w_.controls);
    w_.shown_language->setAccessibleName(QStringLiteral("Captions shown"));
    w_.shown_language->setToolTip(QStringLiteral("The language the captions here are shown in"));
    w_.shown_language->setFocusPolicy(Qt::StrongFocus);
    w_.shown_language->installEventFilter(new DeliberateChoiceOnly(w_.shown_language));
    w_.shown_language->setVisible(false);
    add_padded(audio, w_.shown_language, 10, 2, 2, 4);
    // Who speaks now, named in the transcripts from the next caption on.
    add_padded(audio, bar_label(w_.controls, QStringLiteral("Speaker:"), QLatin1StringView("#ccccdd"), 10),
        12, 2, 2, 4);
    w_.speaker = new QLineEdit(w_.controls);
    w_.speaker->setAccessibleName(QStringLiteral("Speaker"));
    w_.speaker->setToolTip(
        QStringLiteral("Who speaks now: named in the transcripts from the next caption on"));
    w_.speaker->setMaxLength(transcript::MAX_SPEAKER_CHARS);
    w_.speaker->setFixedWidth(140);
    add_padded(audio, w_.speaker, 2, 2, 2, 4);
    audio->addStretch(1);

    w_.gain_label = bar_label(w_.controls, QStringLiteral("Mic gain %1×").arg(initial.gain, 0, 'f', 1),
        QLatin1StringView("#ccccdd"), 10);
    add_padded(audio, w_.gain_label, 16, 2, 2, 4);
    w_.gain_scale = new QSlider(Qt::Horizontal, w_.controls);
    w_.gain_scale->setAccessibleName(QStringLiteral("Mic gain"));
    w_.gain_scale->setRange(5, 50);
    w_.gain_scale->setSingleStep(1);
    w_.gain_scale->setPageStep(1);
    w_.gain_scale->setFixedWidth(130);
    w_.gain_scale->setFocusPolicy(Qt::StrongFocus);
    w_.gain_scale->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { background: #26263a; height: 6px; }"
                       "QSlider::handle:horizontal { background: #ccccdd; width: 12px; margin: -4px 0; }"
                       "QSlider::handle:horizontal:hover { background: %1; }")
            .arg(product::BRAND_ACCENT));
    w_.gain_scale->setValue(gain_to_slider(initial.gain));
    add_padded(audio, w_.gain_scale, 4, 8, 0, 2);
    add_padded(audio, bar_label(w_.controls, QStringLiteral("🎙"), product::MUTED_GREY, 11), 10, 2, 2, 4);
    w_.level_canvas = new LevelBar(w_.controls, QSize(METER_WIDTH, METER_HEIGHT),
        QColor(QStringLiteral("#26263a")), QColor(QStringLiteral("#22c55e")));
    w_.level_canvas->setAccessibleName(QStringLiteral("Input level"));
    add_padded(audio, w_.level_canvas, 2, 12, 2, 4);

    // Third row: status dot and line.
    QHBoxLayout* status_row = bar_row(w_.controls, rows);
    w_.status_dot = new StatusDot(w_.controls, QColor(product::BAR_BG));
    add_padded(status_row, w_.status_dot, 12, 4, 0, 5);
    w_.status = bar_label(w_.controls, QString(), product::MUTED_GREY, 10);
    // The first text with a symbol no loaded font has makes Qt search the
    // system's fonts for one, which with large font sets holds the UI thread
    // for a tenth of a second: done here, before the window shows, instead of
    // in the middle of a run when a status first carries that symbol.
    (void)QFontMetrics(w_.status->font()).horizontalAdvance(STATUS_SYMBOLS);
    // Screen readers read the status itself; the description says what it is.
    w_.status->setAccessibleDescription(QStringLiteral("Status"));
    w_.status->installEventFilter(this);
    w_.status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    w_.status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_padded(status_row, w_.status, 0, 12, 0, 5);
    status_row->setStretch(1, 1);

    connect_requests();
}

void MainWindow::connect_requests()
{
    connect(w_.start_btn, &QPushButton::clicked, this, &MainWindow::start_requested);
    connect(w_.stop_btn, &QPushButton::clicked, this, &MainWindow::stop_requested);
    connect(w_.clear_btn, &QPushButton::clicked, this, &MainWindow::clear_requested);
    connect(w_.mute_btn, &QPushButton::clicked, this, &MainWindow::mute_requested);
    connect(w_.screen_btn, &QPushButton::clicked, this, &MainWindow::screen_requested);
    connect(w_.audience_btn, &QPushButton::clicked, this, &MainWindow::audience_requested);
    connect(w_.settings_btn, &QPushButton::clicked, this, &MainWindow::settings_requested);
    connect(w_.help_btn, &QPushButton::clicked, this, &MainWindow::help_requested);
    connect(w_.guide_btn, &QPushButton::clicked, this, &MainWindow::guide_requested);
    connect(
        w_.speaker, &QLineEdit::editingFinished, this, [this] { emit speaker_entered(w_.speaker->text()); });
    // "activated" also fires for the entry already shown, as a choice should.
    connect(w_.lang_menu, &QComboBox::activated, this, [this] {
        emit language_chosen(w_.lang_menu->currentText());
        if (QLineEdit* edit = w_.lang_menu->lineEdit())
            edit->deselect();
    });
    connect(w_.speak_chk, &QCheckBox::clicked, this, &MainWindow::speak_toggled);
    connect(w_.shown_language, &QComboBox::activated, this, [this](int lane) {
        // The caption area starts over in the language chosen.
        if (lane != shown_lane_) {
            shown_lane_ = lane;
            clear_captions();
        }
    });
    connect(w_.gain_scale, &QSlider::valueChanged, this,
        [this](int position) { emit gain_moved(slider_to_gain(position)); });

    auto shortcut = [this](QKeySequence key, auto signal) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, signal);
    };
    shortcut(QKeySequence(Qt::Key_F1), &MainWindow::settings_requested);
    shortcut(QKeySequence(Qt::Key_F2), &MainWindow::overlay_requested);
    // Also in overlay mode, where the bar and its buttons are hidden.
    shortcut(QKeySequence(Qt::Key_F3), &MainWindow::clear_requested);
    shortcut(QKeySequence(Qt::Key_F4), &MainWindow::mute_requested);
    shortcut(QKeySequence(Qt::Key_Escape), &MainWindow::close_requested);
    shortcut(QKeySequence(Qt::Key_F11), &MainWindow::toggle_fullscreen);
}

void MainWindow::append_caption(const QString& text)
{
    QPlainTextEdit* area = w_.text_display;
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    area->moveCursor(QTextCursor::End);
    area->ensureCursorVisible();
    // The limits count characters (code points); document positions count
    // UTF-16 units, and a cut inside a surrogate pair leaves a stray glyph.
    const QString all = area->document()->toPlainText();
    const auto count
        = all.size() - std::count_if(all.cbegin(), all.cend(), [](QChar c) { return c.isHighSurrogate(); });
    if (count >= CAPTION_AREA_LIMIT) {
        qsizetype keep_from = all.size();
        for (int kept = 0; kept < CAPTION_AREA_KEEP && keep_from > 0; ++kept) {
            --keep_from;
            if (keep_from > 0 && all.at(keep_from).isLowSurrogate()
                && all.at(keep_from - 1).isHighSurrogate())
                --keep_from;
        }
        QTextCursor cut(area->document());
        cut.setPosition(0);
        cut.setPosition(static_cast<int>(keep_from), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
}

void MainWindow::clear_captions()
{
    w_.text_display->clear();
}

void MainWindow::set_running(bool running)
{
    w_.start_btn->setEnabled(!running);
    w_.stop_btn->setEnabled(running);
}

void MainWindow::set_muted(bool muted)
{
    w_.mute_btn->setText(muted ? QStringLiteral("🔴 Unmute") : QStringLiteral("🔇 Mute"));
}

void MainWindow::set_captions_hidden(bool hidden)
{
    clear_captions();
    w_.clear_btn->setText(hidden ? captions::BUTTON_SHOW : captions::BUTTON_CLEAR);
}

void MainWindow::show_status(const QString& text, const QString& dot_colour)
{
    w_.status->setText(text);
    w_.status_dot->set_colour(QColor(dot_colour));
}

void MainWindow::show_level(int width_px, const QColor& colour)
{
    w_.level_canvas->set_bar(width_px, colour);
}

void MainWindow::show_clip(bool clipping)
{
    w_.level_canvas->set_clip(clipping);
}

void MainWindow::show_meter(double level, bool clipped)
{
    constexpr int CLIP_HOLD_TICKS = 19; // 1.5 s of meter ticks
    const MeterFrame frame = meter_frame(meter_shown_, level);
    meter_shown_ = frame.shown;
    show_level(frame.width_px, QColor(frame.colour));
    clip_ticks_ = clipped ? CLIP_HOLD_TICKS : std::max(0, clip_ticks_ - 1);
    show_clip(clip_ticks_ > 0);
}

void MainWindow::load_icon(const QString& folder)
{
    for (const QString& candidate :
        {QStringLiteral("assets/icon-192.png"), QStringLiteral("website/assets/icon-192.png")}) {
        const QString path = QDir(folder).filePath(candidate);
        if (!QFileInfo::exists(path))
            continue;
        QImage image;
        if (image.load(path, "PNG")) {
            const QIcon icon(QPixmap::fromImage(image));
            setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
        return;
    }
}

void MainWindow::show_gain(double gain)
{
    w_.gain_label->setText(QStringLiteral("Gain %1×").arg(gain, 0, 'f', 1));
}

double MainWindow::gain() const
{
    return slider_to_gain(w_.gain_scale->value());
}

void MainWindow::show_speaker(const QString& name)
{
    // Not while the operator types a new one.
    if (!w_.speaker->hasFocus())
        w_.speaker->setText(name);
}

void MainWindow::set_language(const QString& language)
{
    // The menu shows what the run will use: a saved name that is not in the
    // list (edited by hand, or from another version) is added as it is.
    int index = w_.lang_menu->findText(language, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !language.isEmpty()) {
        w_.lang_menu->addItem(language);
        index = w_.lang_menu->count() - 1;
    }
    if (index >= 0)
        w_.lang_menu->setCurrentIndex(index);
}

void MainWindow::set_status_detail(std::function<QString()> detail)
{
    status_detail_ = std::move(detail);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == w_.status && event->type() == QEvent::ToolTip && status_detail_) {
        const QString detail = status_detail_();
        if (detail.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), detail, w_.status);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::set_run_languages(const QStringList& languages)
{
    QSignalBlocker quiet(w_.shown_language);
    shown_lane_ = 0;
    w_.shown_language->clear();
    for (const QString& language : languages)
        w_.shown_language->addItem(QStringLiteral("Captions: %1").arg(language));
    w_.shown_language->setVisible(languages.size() > 1);
}

void MainWindow::set_speak(bool speak)
{
    w_.speak_chk->setChecked(speak);
}

tl::expected<void, QString> MainWindow::set_overlay_mode(bool on)
{
    if (auto made = set_window_transparent(this, w_.text_display, on); !made)
        return made;
    overlay_mode_ = on;
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    w_.controls->setVisible(!on);
    w_.text_display->viewport()->setCursor(on ? Qt::BlankCursor : Qt::IBeamCursor);
    show();
    return {};
}

void MainWindow::toggle_fullscreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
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
