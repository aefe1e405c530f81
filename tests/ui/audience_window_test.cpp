/*
 * Opens the audience window and the projector card and checks them from outside, through labels
 * found by object name, the layout, and a grab whose code zbarimg decodes. Reach checks, listener
 * counts and deletion finish after the call that starts them, so those tests run the event loop
 * until the result shows or a timeout passes. QPointer holds the widgets because it turns null
 * once they are destroyed. The listener list and the yes/no answer are local variables captured by
 * reference, so a test changes what an open window is told by assigning to them.
 */
#include "ui/dialogs/audience_window.h"

#include "outputs/overlay_server.h"
#include "ui/caption_screen.h"
#include "ui/clipped_text.h"
#include "ui/dialogs/audience_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What zbarimg reads from a grab of the window, as a phone camera would.
QString decode(QWidget* window, const QString& dir)
{
    // Each call overwrites the same picture, so two decodes in one folder must run one after the
    // other.
    const QString png = dir + QStringLiteral("/audience.png");
    EXPECT_TRUE(window->grab().save(png));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    // The output is read after the process ends, or it could be partial; trimmed() then drops the
    // newline that would spoil an exact comparison.
    EXPECT_TRUE(zbar.waitForFinished(20000));
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

QString said_reach(QWidget* window)
{
    // The label must exist, as the lookup is not checked for null.
    return window->findChild<QLabel*>(QStringLiteral("audience_reach"))->text();
}

bool shows_text(QWidget* window, const QString& part)
{
    // The search covers labels at any depth, hidden ones too, and accepts a partial match. Rows of
    // the address list are items, not labels, so they are not found here.
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->text().contains(part))
            return true;
    return false;
}

} // namespace

TEST(AudienceWindow, QrCodeOfTheChosenAddressDecodesToThePage)
{
    // Without the decoder the whole test is skipped, layout checks included; the card test below
    // leaves out just the decoding.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    QTemporaryDir dir;
    QPointer<QWidget> window = dialogs::show_audience_window(nullptr,
        dialogs::AudienceInfo{true, 8899, {QStringLiteral("192.168.1.20"), QStringLiteral("10.4.0.7")}, {}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* urls = window->findChild<QListWidget*>(QStringLiteral("audience_urls"));
    ASSERT_NE(urls, nullptr);
    ASSERT_EQ(urls->count(), 2);
    EXPECT_EQ(urls->item(1)->text(), QStringLiteral("http://10.4.0.7:8899/live"));
    EXPECT_TRUE(shows_text(window, QStringLiteral("Anyone on this network can open this page")));
    // The window scrolls rather than cut a long report off.
    QTRY_VERIFY_WITH_TIMEOUT(!said_reach(window).startsWith(QStringLiteral("Checking")), 5000);
    QCoreApplication::processEvents(); // the layout follows the new text
    // Measured after the reach report has replaced "Checking", since that text can change the
    // height. The scroll area's inner widget is measured, not the visible part, so content that
    // merely needs scrolling does not count as cut.
    EXPECT_EQ(clipped(window->findChild<QScrollArea*>()->widget()), std::vector<std::string>{});

    // No row has been chosen yet, so this also checks that the first address is the one shown at
    // the start. Selecting row 1 must then redraw the code before the next grab, as no events are
    // run in between.
    EXPECT_EQ(decode(window, dir.path()), QStringLiteral("http://192.168.1.20:8899/live"));
    urls->setCurrentRow(1);
    EXPECT_EQ(decode(window, dir.path()), QStringLiteral("http://10.4.0.7:8899/live"));
    window->close();
}

TEST(AudienceWindow, SaysWhyThereIsNoAddress)
{
    // The first case has an address but the overlay off, so the overlay message must win. The
    // second has the overlay on and an empty address list.
    const struct {
        dialogs::AudienceInfo info;
        QString says;
    } cases[] = {
        {{false, 8899, {QStringLiteral("192.168.1.20")}, {}},
            QStringLiteral("The caption web overlay is off")},
        {{true, 8899, {}, {}}, QStringLiteral("no network address")},
    };
    for (const auto& c : cases) {
        QPointer<QWidget> window = dialogs::show_audience_window(nullptr, c.info);
        EXPECT_TRUE(shows_text(window, c.says)) << c.says.toStdString();
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("audience_qr")), nullptr);
        window->close();
    }
}

// The window asks for the page through each address it shows, as a phone
// would, and names those that do not answer; it counts who listens.
TEST(AudienceWindow, SaysWhichAddressesPhonesCannotReachAndWhoListens)
{
    OverlayServer server;
    Config config;
    // Port 0 lets the system pick a free port, so a port already in use cannot fail the test; the
    // real number comes from server.port().
    config.set("obs_port", 0);
    ASSERT_TRUE(server.start_obs_server(config));
    // The windows opened below read this list through a reference, so it has to outlive their use
    // of it.
    std::vector<OverlayServer::Listening> listening;
    const auto open = [&](const QStringList& addresses) {
        return QPointer<QWidget>(dialogs::show_audience_window(
            nullptr, dialogs::AudienceInfo{true, server.port(), addresses, [&] { return listening; }}));
    };
    const auto said = [](QWidget* window, const char* name) {
        return window->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };

    // The loopback address reaches the server on this machine without depending on a network.
    QPointer<QWidget> reached = open({QStringLiteral("127.0.0.1")});
    QTRY_VERIFY_WITH_TIMEOUT(said(reached, "audience_reach").startsWith(QStringLiteral("✅")), 5000);
    EXPECT_EQ(said(reached, "audience_listeners"), QStringLiteral("🎧 Nobody can listen until a run starts."));
    // Nothing tells the window about this change: it has to ask the callback again by itself
    // within the three seconds allowed.
    listening = {{QStringLiteral("English"), 3}, {QStringLiteral("Spanish"), 12}};
    QTRY_COMPARE_WITH_TIMEOUT(
        said(reached, "audience_listeners"), QStringLiteral("🎧 Listening now: English 3 · Spanish 12"), 3000);
    reached->close();

    // A server that has stopped does not answer.
    const int port = server.port();
    // The port was copied before the stop, so the next window asks at the very address that
    // answered a moment ago.
    server.stop_obs_server();
    QPointer<QWidget> unreached = dialogs::show_audience_window(
        nullptr, dialogs::AudienceInfo{true, port, {QStringLiteral("127.0.0.1")}, {}});
    QTRY_VERIFY_WITH_TIMEOUT(
        said(unreached, "audience_reach")
            .startsWith(QStringLiteral("Phones may not reach this computer on 127.0.0.1: ")),
        5000);
    // This window was given an empty listener callback, so it must have no listener label at all,
    // not one that says nobody listens.
    EXPECT_EQ(unreached->findChild<QLabel*>(QStringLiteral("audience_listeners")), nullptr);
    unreached->close();
}

// The card as a projector shows it: readable at the sizes of common screens,
// its code decoding to the page, and nothing cut off. The pictures are kept
// for a reviewer.
TEST(AudienceCard, FillsTheScreenWithTheCodeAndTheAddress)
{
    const bool can_decode = !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
    QTemporaryDir dir;
    // The pictures outlast the test when DZ_BINARY_DIR is set; otherwise they go into the
    // temporary folder and vanish with it.
    const QString shots
        = qEnvironmentVariable("DZ_BINARY_DIR", dir.path()) + QStringLiteral("/artifacts/dialogs");
    // Saving a picture does not create folders, so the path must exist first.
    ASSERT_TRUE(QDir().mkpath(shots));
    const dialogs::AudienceCard card{QStringLiteral("Sunday Service — Kyiv Hall"),
        QStringLiteral("http://192.168.100.200:8899/live"),
        {QStringLiteral("English"), QStringLiteral("Ukrainian"), QStringLiteral("Spanish")}};
    for (const QSize size : {QSize(1280, 720), QSize(1600, 900)}) {
        QPointer<QWidget> shown = dialogs::make_audience_card(nullptr, card, size);
        shown->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height());
        EXPECT_EQ(shown->size(), size) << where;
        EXPECT_EQ(clipped(shown), std::vector<std::string>{}) << where;
        for (const char* part : {"Sunday Service — Kyiv Hall", "Captions and translation on your phone",
                 "http://192.168.100.200:8899/live", "English · Ukrainian · Spanish"})
            EXPECT_TRUE(shows_text(shown, QString::fromUtf8(part))) << part;
        // About half the screen's height: a phone reads it from the back.
        const QLabel* code = shown->findChild<QLabel*>(QStringLiteral("card_qr"));
        ASSERT_NE(code, nullptr);
        // The bounds use whole numbers: at 720 high the code must be 288 to 360 pixels, at 900
        // high 360 to 450.
        EXPECT_GE(code->pixmap().height(), size.height() * 4 / 10) << where;
        EXPECT_LE(code->pixmap().height(), size.height() / 2) << where;
        EXPECT_TRUE(shown->grab().save(
            QStringLiteral("%1/audience-card-%2.png").arg(shots, QString::fromStdString(where))));
        if (can_decode) {
            EXPECT_EQ(decode(shown, dir.path()), card.url) << where;
        }
        QTest::keyClick(shown, Qt::Key_Escape);
        // A null pointer proves the card was destroyed, not just hidden. The wait leaves room for
        // a deletion that happens in a later turn of the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); })) << "Escape takes it down";
    }
    QPointer<QWidget> clicked = dialogs::make_audience_card(nullptr, card, QSize(640, 360));
    clicked->show();
    QTest::mouseClick(clicked, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.isNull(); })) << "a click takes it down";
}

// "Show on screen" never covers a caption screen without asking, and names
// the languages set for the next run while none is on.
TEST(AudienceCard, AsksBeforeCoveringTheCaptionScreen)
{
    std::vector<QString> asked;
    bool agree = false;
    dialogs::AudienceInfo info{true, 8899, {QStringLiteral("192.168.1.20")}, {}};
    // The card takes its event name and languages from these settings. The target language comes
    // first and the extra ones follow, which gives "Swedish · German" below.
    info.settings = std::make_shared<const Json>(Json::parse(
        R"({"event_name": " Morning talk ", "target_language": "Swedish", "extra_target_languages": ["German"]})"));
    // Records each question and answers with the current value of agree, so the test can change
    // the answer between presses.
    info.boxes.ask_yes_no = [&](QWidget*, const QString&, const QString& text) {
        asked.push_back(text);
        return agree;
    };
    CaptionScreen::Hooks hooks;
    // A fixed list of one display makes the caption screen behave the same whatever monitors the
    // machine has.
    hooks.displays = [] { return std::vector<DisplayRect>{{0, 0, 1280, 720}}; };
    CaptionScreen screen(nullptr, hooks);
    info.caption_screen = &screen;
    const auto cards = [] {
        int n = 0;
        // Cards are top-level windows, so they are looked for across the application. Each match
        // adds 1, and a closed card still awaiting deletion is left out because it is not visible.
        for (const QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == QStringLiteral("audience_card") && w->isVisible();
        return n;
    };
    const auto press = [](QWidget* window) {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("audience_show_card"));
        // A failed ASSERT returns from this lambda alone; the test itself goes on to its next
        // check.
        ASSERT_NE(button, nullptr);
        button->click();
    };

    QPointer<QWidget> window = dialogs::show_audience_window(nullptr, info);
    press(window);
    EXPECT_TRUE(asked.empty()) << "no caption screen is open";
    ASSERT_EQ(cards(), 1);
    // topLevelWidgets() returns its own list, so closing a card inside the loop does not disturb
    // the iteration. The card must go here, or the later counts would include it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("audience_card")) {
            EXPECT_TRUE(shows_text(w, QStringLiteral("Morning talk")));
            EXPECT_TRUE(shows_text(w, QStringLiteral("Swedish · German")));
            w->close();
        }
    QCoreApplication::processEvents();

    screen.toggle_caption_screen(); // one display: a caption window
    ASSERT_NE(screen.window(), nullptr);
    press(window);
    // Exactly one question so far: the first press, with no caption screen open, asked nothing.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(cards(), 0) << "the operator said no";
    agree = true;
    // The earlier no is not remembered: the same press now leads to a card because the answer is
    // yes.
    press(window);
    EXPECT_EQ(cards(), 1);
    window->close();
    screen.close_caption_screen();
}
