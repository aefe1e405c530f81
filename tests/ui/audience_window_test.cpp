#include "ui/dialogs/audience_window.h"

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
        dialogs::AudienceInfo{true, 8899, {QStringLiteral("192.168.1.20"), QStringLiteral("10.4.0.7")}});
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
        {{false, 8899, {QStringLiteral("192.168.1.20")}}, QStringLiteral("The caption web overlay is off")},
        {{true, 8899, {}}, QStringLiteral("no network address")},
    };
    for (const auto& c : cases) {
        QPointer<QWidget> window = dialogs::show_audience_window(nullptr, c.info);
        EXPECT_TRUE(shows_text(window, c.says)) << c.says.toStdString();
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("audience_qr")), nullptr);
        window->close();
    }
}
