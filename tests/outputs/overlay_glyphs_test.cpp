#include "outputs/overlay_server.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

// The overlay page's font stack in headless Chromium covers every language of
// the table; the browser side lives in web/overlay_glyphs.mjs.
TEST(OverlayPage, EveryLanguageRendersWithoutMissingGlyphsInChromium)
{
    const QString source = qEnvironmentVariable("DZ_SOURCE_DIR");
    const QString web = source + QStringLiteral("/tests/outputs/web");
    if (!QFileInfo::exists(web + QStringLiteral("/node_modules/playwright-core")))
        GTEST_SKIP() << "run scripts in tests/outputs/web: npm ci";
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        GTEST_SKIP() << "chromium is not installed";

    OverlayServer server;
    Config config;
    config.set("obs_port", 0);
    ASSERT_FALSE(server.start_obs_server(config).has_value());

    QProcess node;
    node.setWorkingDirectory(web);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"),
        {QStringLiteral("overlay_glyphs.mjs"), QString::number(server.port()),
            source + QStringLiteral("/tests/support/language_samples.tsv")});
    ASSERT_TRUE(node.waitForStarted(5000));
    ASSERT_TRUE(node.waitForFinished(100000));
    EXPECT_EQ(QString::fromUtf8(node.readAllStandardOutput()).trimmed(), QStringLiteral("DONE 0"));
    EXPECT_EQ(node.exitCode(), 0);
}
