#include "session_harness.h"

#include "secrets/secret_store.h"
#include "session/session_credential.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <mutex>

using nlohmann::json;

namespace {

// Turns every dz.* debug line on and keeps what they say, from any thread,
// until destroyed; then the previous handler and rules come back.
class CapturedDiagnostics {
public:
    CapturedDiagnostics()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        previous_ = qInstallMessageHandler(&CapturedDiagnostics::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("dz.*.debug=true"));
    }
    ~CapturedDiagnostics()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
    }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    static QStringList lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        if (context.category == nullptr || !QByteArray(context.category).startsWith("dz."))
            return;
        std::lock_guard lock(mutex_);
        lines_ << QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
    }

    inline static std::mutex mutex_;
    inline static QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

bool any_contains(const QStringList& lines, const QString& fragment)
{
    for (const QString& line : lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

} // namespace

// A run with every diagnostic on, through the keychain credential, connect,
// setup, a goAway with its close, a close with a reason, and the reconnects:
// the lines tell that story, and not one of them carries the key.
TEST(SessionDiagnostics, DebugLinesNeverCarryTheApiKey)
{
    ASSERT_TRUE(SessionHarness::default_input()) << "needs the PulseAudio rig";
    const QString key
        = QStringLiteral("AIza-diagnostics-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    CapturedDiagnostics captured;
    {
        SessionHarness h(0.05);
        h.server.set_api_key(key);
        h.server.set_scenario(json::parse(R"({"connections":[
            {"steps":[{"after_ms":300,"go_away":"1s"}]},
            {"steps":[{"after_ms":300,"close":1008,"reason":"Policy says no"}]},
            {"steps":[]}]})"));
        // The application's own credential source, with the key as the keychain gives it.
        h.controller->environment().credential_source
            = [key](QObject*, std::function<void(Credential)> done) {
                  done(_session_credential([key] { return secrets::ReadResult{key, false, {}}; }));
              };
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() >= 3 && h.ready.load(); }, 10000))
            << h.texts().join(u'\n').toStdString();
        EXPECT_TRUE(h.server.records().at(0).credential_ok);
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    }
    const QStringList lines = CapturedDiagnostics::lines();
    const QString story = lines.join(u'\n');
    for (const char* expected : {"API key from the keychain", "connecting to", "setup complete", "goAway",
             "closed:", "Policy says no", "takes the audio", "handed over", "is live", "ended"}) {
        EXPECT_TRUE(any_contains(lines, QString::fromLatin1(expected)))
            << "no line with " << expected << " in:\n"
            << story.toStdString();
    }
    EXPECT_FALSE(story.contains(key)) << story.toStdString();
}
