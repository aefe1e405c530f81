#include "ui/dialogs/audience_window.h"

#include "outputs/overlay_server.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What zbarimg reads from a grab of the window, as a phone camera would.
QString decode(QWidget* window, const QString& dir)
{
    const QString png = dir + QStringLiteral("/audience.png");
    EXPECT_TRUE(window->grab().save(png));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    EXPECT_TRUE(zbar.waitForFinished(20000));
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

bool shows_text(QWidget* window, const QString& part)
{
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->text().contains(part))
            return true;
    return false;
}

} // namespace

TEST(AudienceWindow, QrCodeOfTheChosenAddressDecodesToThePage)
{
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

    EXPECT_EQ(decode(window, dir.path()), QStringLiteral("http://192.168.1.20:8899/live"));
    urls->setCurrentRow(1);
    EXPECT_EQ(decode(window, dir.path()), QStringLiteral("http://10.4.0.7:8899/live"));
    window->close();
}

TEST(AudienceWindow, SaysWhyThereIsNoAddress)
{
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
    config.set("obs_port", 0);
    ASSERT_TRUE(server.start_obs_server(config));
    std::vector<OverlayServer::Listening> listening;
    const auto open = [&](const QStringList& addresses) {
        return QPointer<QWidget>(dialogs::show_audience_window(
            nullptr, dialogs::AudienceInfo{true, server.port(), addresses, [&] { return listening; }}));
    };
    const auto said = [](QWidget* window, const char* name) {
        return window->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };

    QPointer<QWidget> reached = open({QStringLiteral("127.0.0.1")});
    QTRY_VERIFY_WITH_TIMEOUT(said(reached, "audience_reach").startsWith(QStringLiteral("✅")), 5000);
    EXPECT_EQ(said(reached, "audience_listeners"), QStringLiteral("🎧 Nobody can listen until a run starts."));
    listening = {{QStringLiteral("English"), 3}, {QStringLiteral("Spanish"), 12}};
    QTRY_COMPARE_WITH_TIMEOUT(
        said(reached, "audience_listeners"), QStringLiteral("🎧 Listening now: English 3 · Spanish 12"), 3000);
    reached->close();

    // A server that has stopped does not answer.
    const int port = server.port();
    server.stop_obs_server();
    QPointer<QWidget> unreached = dialogs::show_audience_window(
        nullptr, dialogs::AudienceInfo{true, port, {QStringLiteral("127.0.0.1")}, {}});
    QTRY_VERIFY_WITH_TIMEOUT(
        said(unreached, "audience_reach")
            .startsWith(QStringLiteral("Phones may not reach this computer on 127.0.0.1: ")),
        5000);
    EXPECT_EQ(unreached->findChild<QLabel*>(QStringLiteral("audience_listeners")), nullptr);
    unreached->close();
}
