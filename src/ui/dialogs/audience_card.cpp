/*
 * Builds a white slide of centred text lines around a QR code and puts it full screen on a chosen
 * display. make_audience_card derives type, margins and code from the height, so one layout serves
 * small and large displays. show_audience_card builds the card for the display's size and then
 * places it. The window frees itself on close, so a caller must not use the returned pointer after
 * that.
 */
#include "ui/dialogs/audience_card.h"

#include "ui/dialogs/escape_window.h"
#include "ui/dialogs/qr_image.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace dialogs {
namespace {

const QString TAGLINE = QStringLiteral("Captions and translation on your phone");

// Closes on a click anywhere too, as a slide the operator put up would be
// taken down.
class CardWindow : public EscapeWindow {
public:
    using EscapeWindow::EscapeWindow;

protected:
    void mousePressEvent(QMouseEvent*) override { close(); }
};

QLabel* line(QWidget* parent, const QString& text, int pixel_size, bool bold, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    // The floor keeps small displays readable: at a height of 240 the languages ask for 240 / 24 =
    // 10 pixels and get 12.
    font.setPixelSize(std::max(12, pixel_size));
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// The QR code's module size for a code of `modules` modules (quiet zone
// included) on a display `height` pixels high: about half the height.
int card_module_px(int modules, int height)
{
    // Whole pixels per module, rounded down: 41 modules at a height of 1080 give 540 / 41 = 13, a
    // code 533 pixels wide. The inner maximum prevents a division by zero when there are no
    // modules.
    return std::max(2, height / 2 / std::max(1, modules));
}

} // namespace

QWidget* make_audience_card(QWidget* owner, const AudienceCard& card, const QSize& size)
{
    auto* window = new CardWindow(owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Audience card"));
    window->setObjectName(QStringLiteral("audience_card"));
    window->setStyleSheet(QStringLiteral("background-color: white; color: black;"));
    window->setAutoFillBackground(true);

    // Heights under 240 are laid out as 240, while the window itself still takes the given size.
    const int h = std::max(240, size.height());
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(h / 20, h / 30, h / 20, h / 30);
    column->setSpacing(h / 60);
    column->addStretch(1);
    if (!card.event_name.isEmpty())
        column->addWidget(line(window, card.event_name, h / 14, true, "card_event"));
    column->addWidget(line(window, TAGLINE, h / 22, false, "card_tagline"));

    auto* code = new QLabel(window);
    code->setObjectName(QStringLiteral("card_qr"));
    code->setAlignment(Qt::AlignCenter);
    // Drawn first at one pixel per module, so the image's width is the module count, from which
    // the real module size follows.
    const int modules = qr_image(card.url, 1).width();
    code->setPixmap(QPixmap::fromImage(qr_image(card.url, card_module_px(modules, h))));
    column->addWidget(code);
    column->addWidget(line(window, card.url, h / 18, true, "card_url"));
    if (!card.languages.isEmpty())
        column->addWidget(
            line(window, card.languages.join(QStringLiteral(" · ")), h / 24, false, "card_languages"));
    column->addStretch(1);
    window->resize(size);
    return window;
}

QWidget* show_audience_card(QWidget* owner, const AudienceCard& card, const QRect& display)
{
    QWidget* window = make_audience_card(owner, card, display.size());
    window->setGeometry(display);
    // Asking for the id creates the native window; until then windowHandle() is null and the loop
    // below could not assign a screen.
    window->winId();
    // Displays may share an origin (separate X screens): name the screen too.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == display && window->windowHandle())
            window->windowHandle()->setScreen(screen);
    window->showFullScreen();
    window->activateWindow();
    return window;
}

} // namespace dialogs
