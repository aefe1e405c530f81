#include "ui/dialogs/audience_window.h"

#include "outputs/lan_addresses.h"
#include "ui/dialogs/escape_window.h"
#include "ui/dialogs/qr_image.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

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
// Modules of 10 pixels: a code of about 400 pixels, readable from the back
// of a room when projected.
constexpr int QR_MODULE_PX = 10;

QLabel* text_label(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

QWidget* show_audience_window(QWidget* owner, const AudienceInfo& info)
{
    auto* window = new EscapeWindow(owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(TITLE);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(text_label(window, INTRO));

    if (!info.server_running || info.addresses.isEmpty()) {
        layout->addWidget(text_label(window, info.server_running ? NO_NETWORK : SERVER_OFF));
        window->resize(520, 160);
        window->show();
        return window;
    }

    auto* urls = new QListWidget(window);
    urls->setObjectName(QStringLiteral("audience_urls"));
    QFont big = urls->font();
    big.setPointSize(big.pointSize() + 4);
    urls->setFont(big);
    for (const QString& address : info.addresses)
        urls->addItem(audience_page_url(address, info.port));
    urls->setMaximumHeight(
        urls->sizeHintForRow(0) * std::min<int>(4, urls->count()) + 2 * urls->frameWidth());
    layout->addWidget(urls);

    auto* code = new QLabel(window);
    code->setObjectName(QStringLiteral("audience_qr"));
    code->setAlignment(Qt::AlignCenter);
    layout->addWidget(code, 1);
    layout->addWidget(text_label(window, OPEN_TO_ALL));

    // The code follows the chosen address; the first is chosen at the start.
    QObject::connect(urls, &QListWidget::currentTextChanged, code,
        [code](const QString& url) { code->setPixmap(QPixmap::fromImage(qr_image(url, QR_MODULE_PX))); });
    urls->setCurrentRow(0);
    window->resize(560, 700);
    window->show();
    return window;
}

} // namespace dialogs
