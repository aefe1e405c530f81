#include "outputs/overlay_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

// The overlay page and the audience page in headless Chromium, served by the
// real caption server.
// The browser side lives in web/overlay_page.mjs (playwright-core).
TEST(OverlayPage, StylesTestModeStreamPollingAndAudiencePageInChromium)
{
    const QString web
        = QString::fromLocal8Bit(qgetenv("DZ_SOURCE_DIR")) + QStringLiteral("/tests/outputs/web");
    if (!QFileInfo::exists(web + QStringLiteral("/node_modules/playwright-core")))
        GTEST_SKIP() << "run scripts in tests/outputs/web: npm ci";
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        GTEST_SKIP() << "chromium is not installed";

    OverlayServer server;
    Config config;
    config.set("obs_enabled", true);
    config.set("obs_port", 0);
    ASSERT_FALSE(server.start_obs_server(config).has_value());
    config.set("obs_port", server.port());

    QProcess node;
    node.setWorkingDirectory(web);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"), {QStringLiteral("overlay_page.mjs"), QString::number(server.port())});
    ASSERT_TRUE(node.waitForStarted(5000));
    QString done;
    while (done.isEmpty() && node.state() != QProcess::NotRunning) {
        if (!node.canReadLine() && !node.waitForReadyRead(60000))
            break;
        while (node.canReadLine()) {
            const QString line = QString::fromUtf8(node.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("SET "))) {
                const QJsonDocument doc = QJsonDocument::fromJson("[" + line.mid(4).toUtf8() + "]");
                const QString caption = doc.array().at(0).toString();
                if (caption.isEmpty())
                    server.caption_cleared();
                else
                    server.caption_changed(caption);
                node.write("ok\n");
            } else if (line == QStringLiteral("RESTART")) {
                // Cuts every open stream, as a settings change does.
                const auto failure = server.restart_obs_server(config);
                EXPECT_FALSE(failure.has_value());
                node.write("ok\n");
            } else if (line.startsWith(QStringLiteral("DONE "))) {
                done = line;
            }
        }
    }
    node.waitForFinished(10000);
    EXPECT_EQ(done, QStringLiteral("DONE 0"));
    EXPECT_EQ(node.exitCode(), 0);
}
