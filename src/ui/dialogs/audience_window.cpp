/*
 * Lists the addresses of the caption page with a QR code, tests whether they answer, and puts a
 * projector card up on request. show_audience_window ends early with a short text when there is no
 * server or address. Otherwise it fills the scrolling content, measures it, and gives the code the
 * height that is left. The selected address drives both the code and the card. The reach test and
 * the listener count update their labels later from signals, and are tied to widgets of the window
 * so that they end with it.
 */
#include "ui/dialogs/audience_window.h"

#include "outputs/display_choice.h"
#include "outputs/lan_addresses.h"
#include "session/target_languages.h"
#include "settings/settings_keys.h"
#include "ui/caption_screen.h"
#include "ui/dialogs/audience_card.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/escape_window.h"
#include "ui/dialogs/qr_image.h"

#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace dialogs {
namespace {

const QString TITLE = QStringLiteral("Audience page");
const QString INTRO = QStringLiteral("People in the room can follow the captions on their phones: "
                                     "join this computer's network, then scan the code or open the address.");
const QString OPEN_TO_ALL
    = QStringLiteral("Anyone on this network can open this page and read the captions.");
const QString SERVER_OFF
    = QStringLiteral("The caption web overlay is off. Turn it on in ⚙ Settings to serve the "
                     "audience page.");
const QString NO_NETWORK
    = QStringLiteral("This computer has no network address yet. Connect it to the venue's "
                     "network, then open this window again.");
const QString LISTEN = QStringLiteral(
    "🎧 Phones can also listen: \"Listen\" on the page plays the translated voice of the language "
    "chosen there. That does not depend on 🔊 Speak, which plays the main language on this "
    "computer's speaker.");
const QString REACH_CHECKING = QStringLiteral("Checking that phones can reach this computer…");
// How long the self-test waits for its own page.
constexpr int REACH_TIMEOUT_MS = 3000;
constexpr int LISTENERS_REFRESH_MS = 1000;

// Modules of 10 pixels: a code of about 400 pixels, readable from the back
// of a room when projected.
constexpr int QR_MODULE_PX = 10;

QLabel* text_label(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Asks for the audience page through each address, as a phone on that
// network would, and says in `label` which ones did not answer.
void check_reach(QWidget* window, QLabel* label, const QStringList& addresses, int port)
{
    // A child of the window, so closing it also drops the requests still under way.
    auto* network = new QNetworkAccessManager(window);
    // The replies finish after this function has returned, so the list and the counter are shared
    // by the handlers and live as long as the last of them.
    auto failures = std::make_shared<QStringList>();
    auto left = std::make_shared<int>(int(addresses.size()));
    for (const QString& address : addresses) {
        QNetworkRequest request(QUrl(audience_page_url(address, port)));
        // An address that stays silent for this long ends with an error, so it too is counted and
        // reported.
        request.setTransferTimeout(REACH_TIMEOUT_MS);
        QNetworkReply* reply = network->get(request);
        QObject::connect(reply, &QNetworkReply::finished, label, [=] {
            // The reply is still emitting its signal here, so it may not be deleted directly.
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError)
                failures->append(QStringLiteral("Phones may not reach this computer on %1: %2")
                                     .arg(address, reply->errorString()));
            // The label waits for the last answer, in whatever order they come: with three
            // addresses the count goes 2, 1, 0, and the text is written at 0.
            if (--*left > 0)
                return;
            label->setText(failures->isEmpty()
                    ? QStringLiteral("✅ This computer answers on every address above.")
                    : failures->join(u'\n'));
        });
    }
}

// The card's event name and languages: the run's while one is on, else
// those set for the next.
AudienceCard card_for(const AudienceInfo& info, const QString& url)
{
    const Json settings = info.settings ? *info.settings : Json::object();
    AudienceCard card{settings::event_name(settings), url, {}};
    if (info.listening)
        for (const OverlayServer::Listening& l : info.listening())
            card.languages << l.language;
    // Still empty when there is no listening callback or it reports no languages; the settings
    // then supply the names.
    if (card.languages.isEmpty())
        card.languages = target_languages(settings::target_language(settings), settings).names;
    return card;
}

// Puts the card for `url` up where the caption screen is or would go.
void show_card(QWidget* window, const AudienceInfo& info, const QString& url)
{
    const std::vector<DisplayRect> displays = get_displays();
    // The card stays up when this window is closed, until the main window goes.
    QWidget* owner = window->parentWidget() ? window->parentWidget() : window;
    const QPoint centre = owner->frameGeometry().center();
    CaptionScreen* screen = info.caption_screen;
    // The caption screen object outlives its window, so what counts is a visible window. One in
    // windowed mode counts as open but has no display index to pass on.
    const bool screen_open = screen && screen->window() && screen->window()->isVisible();
    const CardPlace place = audience_card_place(
        displays, screen_open, screen_open ? screen->index() : std::nullopt, centre.x(), centre.y());
    // A negative index means no display was found, and it must not reach the lookup below.
    if (place.index < 0)
        return;
    if (place.over_caption_screen
        && !info.boxes.ask_yes_no(window, QStringLiteral("Audience card"),
            QStringLiteral("The caption screen is showing. Put the audience card over it? Escape or a "
                           "click takes the card down again.")))
        return;
    // The index and the list come from the same reading, so a display unplugged while the question
    // was open cannot put the index out of range.
    const DisplayRect d = displays[std::size_t(place.index)];
    show_audience_card(owner, card_for(info, url), QRect(d.x, d.y, d.w, d.h));
}

} // namespace

QString listening_text(const std::vector<OverlayServer::Listening>& listening)
{
    if (listening.empty())
        return QStringLiteral("🎧 Nobody can listen until a run starts.");
    // German with 3 phones and French with 1 are listed as "German 3 · French 1".
    QStringList parts;
    for (const OverlayServer::Listening& l : listening)
        parts.append(QStringLiteral("%1 %2").arg(l.language).arg(l.phones));
    return QStringLiteral("🎧 Listening now: ") + parts.join(QStringLiteral(" · "));
}

QWidget* show_audience_window(QWidget* owner, const AudienceInfo& info)
{
    auto* window = new EscapeWindow(owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(TITLE);
    auto* outer = new QVBoxLayout(window);
    QLabel* intro = text_label(window, INTRO);
    outer->addWidget(intro);

    // Past this check there is at least one address, which the row height, the first selection and
    // the card button rely on. With neither server nor address, the text about the server is
    // shown.
    if (!info.server_running || info.addresses.isEmpty()) {
        outer->addWidget(text_label(window, info.server_running ? NO_NETWORK : SERVER_OFF));
        window->resize(520, 160);
        window->show();
        return window;
    }

    // What follows scrolls when a short screen or a long reach report needs it.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* urls = new QListWidget(content);
    urls->setObjectName(QStringLiteral("audience_urls"));
    QFont big = urls->font();
    big.setPointSize(big.pointSize() + 4);
    urls->setFont(big);
    for (const QString& address : info.addresses)
        urls->addItem(audience_page_url(address, info.port));
    // Needs the items in place, since it measures row 0. The list grows to four rows and then
    // scrolls: six rows of 20 pixels give a height of 80 plus the frame.
    urls->setMaximumHeight(
        urls->sizeHintForRow(0) * std::min<int>(4, urls->count()) + 2 * urls->frameWidth());
    layout->addWidget(urls);

    auto* code = new QLabel(content);
    code->setObjectName(QStringLiteral("audience_qr"));
    code->setAlignment(Qt::AlignCenter);
    layout->addWidget(code, 1);
    layout->addWidget(text_label(content, OPEN_TO_ALL));
    layout->addWidget(text_label(content, LISTEN));
    if (info.listening) {
        auto* listeners = text_label(content, listening_text(info.listening()));
        listeners->setObjectName(QStringLiteral("audience_listeners"));
        layout->addWidget(listeners);
        // A child of the label, so it stops when the window goes. The handler keeps its own copy
        // of the callback, because info belongs to the caller.
        auto* refresh = new QTimer(listeners);
        QObject::connect(refresh, &QTimer::timeout, listeners,
            [listeners, ask = info.listening] { listeners->setText(listening_text(ask())); });
        refresh->start(LISTENERS_REFRESH_MS);
    }
    auto* card = new QPushButton(QStringLiteral("Show on screen"), content);
    card->setObjectName(QStringLiteral("audience_show_card"));
    card->setToolTip(QStringLiteral("A full-screen card with this code for the projector"));
    layout->addWidget(card, 0, Qt::AlignLeft);
    // info is copied for the same reason. The address is read at the click, so the card shows the
    // row selected then.
    QObject::connect(card, &QPushButton::clicked, window,
        [window, urls, info] { show_card(window, info, urls->currentItem()->text()); });
    auto* reach = text_label(content, REACH_CHECKING);
    reach->setObjectName(QStringLiteral("audience_reach"));
    layout->addWidget(reach);
    // Answers arrive through the event loop, so the label still holds its short checking text when
    // the height is measured below.
    check_reach(window, reach, info.addresses, info.port);

    // The window fits the screen (a 1280×720 laptop too): the code takes the
    // height the rest leaves, its modules no larger than QR_MODULE_PX. Room
    // is kept for a few lines of what the reach check may say.
    const QSize size = fitting_on_screen(owner, QSize(560, 700));
    // Measured while the code label is still empty, so the sum is what everything else needs:
    // content, intro, three spare lines for the reach report, spacing and a fixed 48 pixels.
    const int rest = layout->totalHeightForWidth(size.width()) + intro->heightForWidth(size.width())
        + 3 * reach->fontMetrics().lineSpacing() + 3 * outer->spacing() + 48;
    // The code follows the chosen address; the first is chosen at the start.
    QObject::connect(urls, &QListWidget::currentTextChanged, code,
        [code, room = size.height() - rest](const QString& url) {
            const int modules = qr_image(url, 1).width();
            // With 41 modules, a room of 300 pixels gives 7 per module and 600 gives 14, cut to
            // 10. Little or negative room gives 3, and the content then scrolls.
            const int module_px = std::clamp(room / std::max(1, modules), 3, QR_MODULE_PX);
            code->setPixmap(QPixmap::fromImage(qr_image(url, module_px)));
        });
    // Must follow the connection above, since the signal from this first selection draws the first
    // code. It must also follow the measuring, or the code's own height would be counted in.
    urls->setCurrentRow(0);
    outer->addWidget(scrolled(content), 1);
    window->resize(size);
    window->show();
    return window;
}

} // namespace dialogs
