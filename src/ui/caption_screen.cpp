#include "ui/caption_screen.h"

#include "ui/ui_log.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

const QString WINDOW_TITLE = QStringLiteral("Devidaz Azod — captions");
const QString STATUS_WINDOWED = QStringLiteral(
    "🖥 Caption window opened — drag it to the right screen, double-click for fullscreen, ESC closes");
const QString STATUS_ON_DISPLAY
    = QStringLiteral("🖥 Captions on display %1/%2 — press 🖥 again to move, ESC to close");

constexpr int WINDOWED_X = 120;
constexpr int WINDOWED_Y = 120;
constexpr int WINDOWED_W = 960;
constexpr int WINDOWED_H = 540;
constexpr int WINDOWED_WRAP = 800;
constexpr int WINDOWED_FONT = 40;
constexpr int INITIAL_FONT = 48;
constexpr int DISPLAY_MARGIN = 160; // the label wraps this much short of the display's width

// render measures text with this font and also paints with it, so the two agree on how wide a line
// is.
QFont caption_font(int size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSize(size);
    font.setBold(true);
    return font;
}

} // namespace

// The caption window itself: black, no pointer, closes on Escape and on its
// close button through the owner, toggles full screen on a double-click.
class CaptionWindow : public QWidget {
public:
    // The handlers call the three functions without testing them, so none may be empty.
    CaptionWindow(QWidget* owner, std::function<void()> close_request,
        std::function<void(const QPoint&)> menu_request, std::function<void()> next_language)
        : QWidget(owner, Qt::Window)
        , close_request_(std::move(close_request))
        , menu_request_(std::move(menu_request))
        , next_language_(std::move(next_language))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close_request_();
        else if (event->key() == Qt::Key_L)
            next_language_();
        else
            QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Refusing the event keeps Qt from closing the window by itself; the callback hides it and
        // clears the owner's pointers in the right order.
        event->ignore();
        close_request_();
    }
    void contextMenuEvent(QContextMenuEvent* event) override { menu_request_(event->globalPos()); }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    }

private:
    std::function<void()> close_request_;
    std::function<void(const QPoint&)> menu_request_;
    std::function<void()> next_language_;
};

std::vector<DisplayRect> get_displays()
{
    std::vector<DisplayRect> out;
    // Qt's order must be kept: a position in this list is later used as an index into
    // QGuiApplication::screens().
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        out.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    return out;
}

CaptionScreen::CaptionScreen(QWidget* main_window, Hooks hooks)
    : main_window_(main_window)
    , hooks_(std::move(hooks))
{
}

CaptionScreen::~CaptionScreen()
{
    // The main window is the Qt parent and may have deleted the caption window already; the
    // QPointer is then null and the delete does nothing. Otherwise the window must go now, because
    // its callbacks hold this object's address.
    delete _capwin.data();
}

QWidget* CaptionScreen::window() const
{
    return _capwin.data();
}

void CaptionScreen::toggle_caption_screen()
{
    const std::vector<DisplayRect> displays
        = hooks_.displays ? hooks_.displays() : std::vector<DisplayRect>{};
    // Centre of the main window with its frame, in global coordinates: x 100 and width 800 give
    // 500. Without a main window it stays at 0, 0.
    int cx = 0;
    int cy = 0;
    if (main_window_) {
        const QRect g = main_window_->frameGeometry();
        cx = g.x() + g.width() / 2;
        cy = g.y() + g.height() / 2;
    }
    const ScreenStep step = caption_screen_step(displays, !_capwin.isNull(), _capwin_idx, cx, cy);
    switch (step.action) {
    case ScreenStep::Action::OpenWindowed:
        _open_caption_screen(std::nullopt, displays);
        // The windowed case sets its status here; for a display, _open_caption_screen does it,
        // since the text needs the display's number.
        if (hooks_.set_status)
            hooks_.set_status(STATUS_WINDOWED);
        break;
    case ScreenStep::Action::ShowOnDisplay:
        _open_caption_screen(step.index, displays);
        break;
    case ScreenStep::Action::Close:
        close_caption_screen();
        break;
    }
}

void CaptionScreen::_open_caption_screen(std::optional<int> idx, const std::vector<DisplayRect>& displays)
{
    if (!_capwin) {
        auto* win = new CaptionWindow(
            main_window_, [this] { close_caption_screen(); },
            [this](const QPoint& where) { show_language_menu(where); }, [this] { next_language(); });
        win->setAttribute(Qt::WA_DeleteOnClose, false);
        win->setWindowTitle(WINDOW_TITLE);
        win->setStyleSheet(QStringLiteral("background-color: black;"));
        win->setAutoFillBackground(true);
        win->setCursor(Qt::BlankCursor);
        auto* label = new QLabel(win);
        label->setStyleSheet(QStringLiteral("color: white; background-color: black;"));
        label->setFont(caption_font(INITIAL_FONT));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        auto* layout = new QVBoxLayout(win);
        layout->addWidget(label, 0, Qt::AlignCenter);
        _capwin = win;
        _capwin_label = label;
        font_size_ = INITIAL_FONT;
        if (!shown_.style)
            shown_.lines = QStringList{hooks_.caption_source ? hooks_.caption_source() : QString()};
    }
    _capwin_idx = idx;
    CaptionWindow* win = _capwin.data();
    // Out of full screen before a new geometry; a window not yet shown is
    // placed first, so it never appears at its default size.
    if (win->isVisible())
        win->showNormal();
    if (!idx) {
        qCDebug(ui_log) << "caption screen in a window";
        win->setGeometry(WINDOWED_X, WINDOWED_Y, WINDOWED_W, WINDOWED_H);
        _capwin_label->setFixedWidth(WINDOWED_WRAP);
        font_size_ = WINDOWED_FONT;
        render();
        win->show();
        return;
    }
    const DisplayRect d = displays.at(static_cast<std::size_t>(*idx));
    qCDebug(ui_log) << "caption screen full screen on display" << *idx + 1 << "of" << displays.size() << "at"
                    << d.x << d.y << "size" << d.w << "x" << d.h;
    win->setGeometry(d.x, d.y, d.w, d.h);
    // Several displays may share an origin (separate X screens), so name the
    // screen as well as the geometry before going full screen.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (*idx < screens.size() && win->windowHandle())
        win->windowHandle()->setScreen(screens.at(*idx));
    win->showFullScreen();
    // A fixed width: with only a maximum, a word-wrapped label picks its own
    // narrow column and a sentence fills the screen's height.
    _capwin_label->setFixedWidth(std::max(1, d.w - DISPLAY_MARGIN));
    font_size_ = caption_font_size(d.h);
    render();
    if (hooks_.set_status)
        hooks_.set_status(STATUS_ON_DISPLAY.arg(*idx + 1).arg(displays.size()));
}

void CaptionScreen::show_language_menu(const QPoint& where)
{
    const QStringList languages = hooks_.languages ? hooks_.languages() : QStringList{};
    // With fewer than two languages there is nothing to choose, and calling an empty
    // choose_language would throw.
    if (languages.size() < 2 || !hooks_.choose_language)
        return;
    QMenu menu(_capwin.data());
    const int current = hooks_.language ? hooks_.language() : 0;
    for (int i = 0; i < languages.size(); ++i) {
        QAction* action = menu.addAction(languages[i], [this, i] { hooks_.choose_language(i); });
        action->setCheckable(true);
        action->setChecked(i == current);
    }
    menu.exec(where);
}

void CaptionScreen::next_language()
{
    const QStringList languages = hooks_.languages ? hooks_.languages() : QStringList{};
    if (languages.size() < 2 || !hooks_.choose_language)
        return;
    const int current = hooks_.language ? hooks_.language() : 0;
    // The remainder wraps past the end: with three languages, 2 is followed by 0.
    hooks_.choose_language((current + 1) % int(languages.size()));
}

void CaptionScreen::show_caption(const QString& text)
{
    // Without a style render wraps the text itself. An empty caption becomes an empty list, which
    // render shows as a blank label.
    show({text.isEmpty() ? QStringList{} : QStringList{text}, std::nullopt});
}

void CaptionScreen::show(const captions::layout::Shown& shown)
{
    shown_ = shown;
    if (!_capwin) {
        // Destroyed by other means: forget it, so the next press opens anew.
        _capwin_label = nullptr;
        _capwin_idx.reset();
        return;
    }
    render();
}

void CaptionScreen::render()
{
    QLabel* label = _capwin_label;
    if (!shown_.style) {
        // Wrapping is turned on again here because the styled branch below turns it off on the
        // same label.
        label->setWordWrap(true);
        label->setFont(caption_font(font_size_));
        label->setText(shown_.lines.value(0));
        return;
    }
    // The engine's lines as they are: no wrapping of our own, the same
    // number of lines whatever is on them so that nothing jumps, and a type
    // in which the style's columns fit the width.
    const captions::layout::Style& style = *shown_.style;
    QStringList lines = shown_.lines;
    // Blank lines go on top so that the text stays at the bottom: one line in a style of three
    // becomes blank, blank, text.
    while (lines.size() < style.lines)
        lines.prepend(QString());
    const int width = label->width();
    // The measured size is reused until the columns, the width or the base size changes, so a new
    // caption does not repeat this search.
    if (fit_.chars != style.chars || fit_.width != width || fit_.base != font_size_) {
        const QString widest(style.chars, u'n');
        int size = font_size_;
        // A row of the letter n stands for a full line, with a tenth to spare: in a width of 1760
        // it may take up to 1600 pixels. The search stops at 10 points even if the row is still
        // too wide.
        while (size > 10 && QFontMetrics(caption_font(size)).horizontalAdvance(widest) * 11 / 10 > width)
            --size;
        fit_ = {style.chars, width, font_size_, size};
    }
    // A frame of unusually wide letters gets a smaller type for itself.
    int size = fit_.size;
    const auto lines_fit = [&](int candidate) {
        const QFontMetrics metrics(caption_font(candidate));
        return std::all_of(lines.begin(), lines.end(),
            [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; });
    };
    // The smaller size stays local and is not written to fit_, so the next frame starts from the
    // usual type again.
    while (size > 10 && !lines_fit(size))
        --size;
    label->setWordWrap(false);
    label->setFont(caption_font(size));
    label->setText(lines.join(u'\n'));
}

void CaptionScreen::close_caption_screen()
{
    // The members are cleared before anything else runs, so a second close request finds no window
    // and returns without calling on_closed again. The local copy still reaches the window for
    // hiding and deletion.
    QPointer<CaptionWindow> win = _capwin;
    _capwin = nullptr;
    _capwin_label = nullptr;
    _capwin_idx.reset();
    if (!win)
        return;
    qCDebug(ui_log) << "caption screen closed";
    // May be called from the window's own event handler: hide now, delete
    // once that handler has returned.
    win->hide();
    win->deleteLater();
    if (hooks_.on_closed)
        hooks_.on_closed();
}
