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
namespace {

// The folder of the browser scripts, or why the browser tests cannot run.
struct BrowserRig {
    QString web;
    QString source;
    QString missing;
};

BrowserRig browser_rig()
{
    BrowserRig rig;
    rig.source = QString::fromLocal8Bit(qgetenv("DZ_SOURCE_DIR"));
    rig.web = rig.source + QStringLiteral("/tests/outputs/web");
    if (!QFileInfo::exists(rig.web + QStringLiteral("/node_modules/playwright-core")))
        rig.missing = QStringLiteral("run scripts in tests/outputs/web: npm ci");
    else if (!QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        rig.missing = QStringLiteral("chromium is not installed");
    return rig;
}

void publish(CaptionSink& sink, const QString& caption)
{
    if (caption.isEmpty())
        sink.caption_cleared();
    else
        sink.caption_changed(caption);
}

// Runs the browser script `script` against a running server and does what it
// asks on stdio, answering each request with a line:
//   SET <json text>                   the primary's caption
//   LANE <n> <json text>              the caption of lane n
//   LANGUAGES [[code, name], ...]     set_languages
//   RESTART                           restarts the server on its port
//   VOICE 1|0                         a run starts or ends (voice streams)
// Returns the script's last line, "DONE <failures>".
QString drive(const BrowserRig& rig, const QString& script, OverlayServer& server, const Config& config)
{
    QProcess node;
    node.setWorkingDirectory(rig.web);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"), {script, QString::number(server.port())});
    if (!node.waitForStarted(5000))
        return QStringLiteral("node did not start");
    QString done;
    while (done.isEmpty() && node.state() != QProcess::NotRunning) {
        if (!node.canReadLine() && !node.waitForReadyRead(60000))
            break;
        while (node.canReadLine()) {
            const QString line = QString::fromUtf8(node.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("SET "))) {
                const QJsonDocument doc = QJsonDocument::fromJson("[" + line.mid(4).toUtf8() + "]");
                publish(server, doc.array().at(0).toString());
                node.write("ok\n");
            } else if (line.startsWith(QStringLiteral("LANE "))) {
                const qsizetype space = line.indexOf(u' ', 5);
                const QJsonDocument doc = QJsonDocument::fromJson("[" + line.mid(space + 1).toUtf8() + "]");
                publish(server.lane_sink(line.mid(5, space - 5).toULongLong()), doc.array().at(0).toString());
                node.write("ok\n");
            } else if (line.startsWith(QStringLiteral("LANGUAGES "))) {
                std::vector<CaptionLanguage> languages;
                for (const QJsonValue pair : QJsonDocument::fromJson(line.mid(10).toUtf8()).array())
                    languages.push_back({pair[0].toString(), pair[1].toString()});
                server.set_languages(languages);
                node.write("ok\n");
            } else if (line.startsWith(QStringLiteral("VOICE "))) {
                server.set_voice_live(line.mid(6) == QStringLiteral("1"));
                node.write("ok\n");
            } else if (line == QStringLiteral("RESTART")) {
                // Cuts every open stream, as a settings change does.
                EXPECT_TRUE(server.restart_obs_server(config));
                node.write("ok\n");
            } else if (line.startsWith(QStringLiteral("DONE "))) {
                done = line;
            }
        }
    }
    node.waitForFinished(10000);
    EXPECT_EQ(node.exitCode(), 0);
    return done;
}

// A caption server on a free port, as the application starts it.
struct Served {
    Served()
    {
        config.set("obs_enabled", true);
        config.set("obs_port", 0);
        started = server.start_obs_server(config).has_value();
        config.set("obs_port", server.port());
    }
    OverlayServer server;
    Config config;
    bool started = false;
};

} // namespace

TEST(OverlayPage, StylesTestModeStreamPollingAndAudiencePageInChromium)
{
    const BrowserRig rig = browser_rig();
    if (!rig.missing.isEmpty())
        GTEST_SKIP() << rig.missing.toStdString();
    Served s;
    ASSERT_TRUE(s.started);
    EXPECT_EQ(drive(rig, QStringLiteral("overlay_page.mjs"), s.server, s.config), QStringLiteral("DONE 0"));
}

// The overlay page and the audience page in each of several languages; the
// browser side lives in web/overlay_languages.mjs.
TEST(OverlayPage, LanguagesOfTheOverlayAndTheAudiencePageInChromium)
{
    const BrowserRig rig = browser_rig();
    if (!rig.missing.isEmpty())
        GTEST_SKIP() << rig.missing.toStdString();
    Served s;
    ASSERT_TRUE(s.started);
    EXPECT_EQ(
        drive(rig, QStringLiteral("overlay_languages.mjs"), s.server, s.config), QStringLiteral("DONE 0"));
}

// Listening on the audience page, through Media Source Extensions and
// through the plain <audio> element; the browser side lives in
// web/live_listen.mjs.
TEST(OverlayPage, ListeningOnTheAudiencePageInChromium)
{
    const BrowserRig rig = browser_rig();
    if (!rig.missing.isEmpty())
        GTEST_SKIP() << rig.missing.toStdString();
    Served s;
    ASSERT_TRUE(s.started);
    EXPECT_EQ(drive(rig, QStringLiteral("live_listen.mjs"), s.server, s.config), QStringLiteral("DONE 0"));
}

// The overlay page's font stack covers every language of the table; the
// browser side lives in web/overlay_glyphs.mjs.
TEST(OverlayPage, EveryLanguageRendersWithoutMissingGlyphsInChromium)
{
    const BrowserRig rig = browser_rig();
    if (!rig.missing.isEmpty())
        GTEST_SKIP() << rig.missing.toStdString();

    OverlayServer server;
    Config config;
    config.set("obs_port", 0);
    ASSERT_TRUE(server.start_obs_server(config));

    QProcess node;
    node.setWorkingDirectory(rig.web);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("node"),
        {QStringLiteral("overlay_glyphs.mjs"), QString::number(server.port()),
            rig.source + QStringLiteral("/tests/support/language_samples.tsv")});
    ASSERT_TRUE(node.waitForStarted(5000));
    ASSERT_TRUE(node.waitForFinished(100000));
    EXPECT_EQ(QString::fromUtf8(node.readAllStandardOutput()).trimmed(), QStringLiteral("DONE 0"));
    EXPECT_EQ(node.exitCode(), 0);
}
