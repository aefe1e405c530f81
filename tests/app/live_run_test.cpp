// The application object against the fake Live API server, with the real
// PortAudio input on the rig's virtual microphone.
#include "app/translation_display.h"
#include "control/show_control.h"
#include "secrets/control_token.h"
#include "ui/main_window.h"

#include "fake_live_server.h"
#include "raw_http.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds the application with settings that point at a fake server. dir belongs to the fixture, so
// the settings file outlives the application objects the test bodies make.
class LiveRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also keeps the test body from running.
        if (qEnvironmentVariableIsEmpty("DZ_RIG_DIR"))
            GTEST_SKIP() << "needs the test rig (scripts/with-test-env)";
        qputenv("GEMINI_API_KEY", "test-key");
    }

    // The server's URL is read here, so listen must come before make. extra is merged over it and
    // wins for a key both have.
    std::unique_ptr<TranslationDisplay> make(FakeLiveServer& server, const Json& extra = Json::object())
    {
        Json settings = {{"live_api_url", server.url().toStdString()}};
        settings.update(extra);
        QFile file(dir.filePath(QStringLiteral("settings.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();
        TranslationDisplay::Options options;
        options.settings_path = file.fileName();
        options.check_for_update = false;
        return std::make_unique<TranslationDisplay>(options);
    }

    QTemporaryDir dir;
};

// The recorded setup is the inner object of the setup message.
const char* TARGET = "/generationConfig/translationConfig/targetLanguageCode";

std::string setup_field(const nlohmann::json& setup, const char* pointer)
{
    // A missing field gives an empty string, so the test fails on a comparison and not on an
    // exception.
    return setup.value(nlohmann::json::json_pointer(pointer), std::string());
}

// At least `connections` connections were made and the newest sent its setup.
bool setup_reached(const FakeLiveServer& server, int connections)
{
    // The count is checked first, so that back() is not called before a connection exists. Looking
    // at the newest record makes this usable after a restart too.
    return server.connection_count() >= connections && server.records().back().setup.has_value();
}

// Each piece carries its own leading space, so the area must show them joined as " Hello dear
// friends." with the first space kept.
const Json CAPTION_SCRIPT = Json::parse(R"({"connections": [{"steps": [
    {"after_ms": 1300, "transcript": " Hello"},
    {"after_ms": 50, "transcript": " dear"},
    {"after_ms": 50, "transcript": " friends.", "speech_ms": 200},
    {"after_ms": 400, "turn_complete": true}
]}]})");

// Follows one run from Start to Stop: the buttons, the status, the captions, the setup message the
// server recorded and the microphone audio arriving there.
TEST_F(LiveRunTest, StartGoesGreenShowsCaptionsAndStopEndsTheRun)
{
    FakeLiveServer server(CAPTION_SCRIPT);
    ASSERT_NE(server.listen(), 0);
    auto d = make(server);
    MainWindow& w = *d->root();

    w.widgets().start_btn->click();
    // The input device is looked up off the UI thread; the run starts when it is found.
    QTRY_VERIFY_WITH_TIMEOUT(d->run_flags.is_running, 5000);
    EXPECT_FALSE(w.widgets().start_btn->isEnabled());
    EXPECT_TRUE(w.widgets().stop_btn->isEnabled());
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("Starting… speak when the status turns green"));

    // The expected text has no green circle, since derive_status cuts it off and gives the dot its
    // colour.
    QTRY_COMPARE_WITH_TIMEOUT(d->status_line.view().text,
        QStringLiteral("Speech → Icelandic | F1 settings | F2 overlay | ESC quit"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        w.widgets().text_display->toPlainText(), QStringLiteral(" Hello dear friends."), 10000);
    // Asserted, not just expected: front() and the setup read below need a record to exist.
    ASSERT_GE(server.connection_count(), 1);
    const auto& record = server.records().front();
    ASSERT_TRUE(record.setup.has_value());
    EXPECT_EQ(setup_field(*record.setup, "/model"), "models/gemini-3.5-live-translate-preview");
    EXPECT_EQ(setup_field(*record.setup, TARGET), "is");
    EXPECT_TRUE(record.query.isEmpty()) << "the key stays out of the URL";
    QTRY_VERIFY_WITH_TIMEOUT(server.records().front().audio_chunks > 0, 10000);

    w.widgets().stop_btn->click();
    // The flag, the status and the buttons change within the click; the threads may end later, so
    // only they are polled.
    EXPECT_FALSE(d->run_flags.is_running);
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("Stopped — press ▶ Start to resume"));
    EXPECT_TRUE(w.widgets().start_btn->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(d->session->live_threads(), 0, 5000);
}

TEST_F(LiveRunTest, ALanguageSwitchDuringARunRestartsItWithTheNewTarget)
{
    FakeLiveServer server(Json::parse(R"({"connections": [{"mode": "silent"}]})"));
    ASSERT_NE(server.listen(), 0);
    auto d = make(server);
    d->root()->widgets().start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(setup_reached(server, 1), 10000);
    const long long first_gen = d->run_flags.run_gen;

    d->root()->widgets().lang_menu->setCurrentText(QStringLiteral("German"));
    // setCurrentText does not emit activated, which Qt keeps for a user's choice, so the test
    // emits it.
    emit d->root()->widgets().lang_menu->activated(d->root()->widgets().lang_menu->currentIndex());
    // One higher means that the switch made exactly one new run.
    EXPECT_EQ(d->run_flags.run_gen, first_gen + 1);
    EXPECT_TRUE(d->run_flags.is_running);
    EXPECT_EQ(d->status_line.view().text, QStringLiteral("Starting… speak when the status turns green"));
    QTRY_VERIFY_WITH_TIMEOUT(setup_reached(server, 2), 10000);
    EXPECT_EQ(setup_field(*server.records().back().setup, TARGET), "de");
    d->run_controller->stop_translation();
}

// What a show controller polling the state hears of the run's one language.
TEST_F(LiveRunTest, AOneLanguageRunReportsItsLostConnectionThroughTheStateRequest)
{
    FakeLiveServer server(Json::parse(R"({"connections": [{"mode": "silent"}]})"));
    ASSERT_NE(server.listen(), 0);
    // Port 0 asks for a free one; the real number is read from the server once it runs.
    auto d = make(server, {{"control_enabled", true}, {"control_port", 0}});
    QTRY_VERIFY_WITH_TIMEOUT(d->show_control->server().is_running(), 10000);
    // On the application's keychain thread: the keychain library must not
    // be called from two threads.
    const auto token = d->keychain_thread.call<secrets::ControlToken>(
        [] { return secrets::ensure_control_token(); }, std::chrono::seconds(10));
    ASSERT_TRUE(token && token->token);
    // Asks over HTTP as an outside controller would. A refused request comes back as text, so the
    // polling below goes on and a timeout shows the status line.
    const auto connection = [&] {
        const std::string request
            = "GET /api/v1/state HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nAuthorization: Bearer "
            + token->token->toStdString() + "\r\n\r\n";
        const RawResponse response = split_response(raw_http(d->show_control->server().port(), request));
        if (response.status_line.find(" 200 ") == std::string::npos)
            return std::string("status ") + response.status_line;
        return nlohmann::json::parse(response.body)["languages"][0]["connection"].get<std::string>();
    };

    d->root()->widgets().start_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(connection(), std::string("live"), 10000);
    // The server closes the connection; the run must pass through reconnecting and get back to
    // live without a click.
    server.close_all(1011, QStringLiteral("internal error"));
    QTRY_COMPARE_WITH_TIMEOUT(connection(), std::string("reconnecting"), 10000);
    // The status says it in words, without a language's name.
    EXPECT_FALSE(d->status_line.status().contains(QStringLiteral("Icelandic")));
    QTRY_COMPARE_WITH_TIMEOUT(connection(), std::string("live"), 10000);
    d->run_controller->stop_translation();
    // Not polled: the state must be off as soon as stop_translation has returned.
    EXPECT_EQ(connection(), "off");
}

// The clock starts once the connection is set up and covers both quit and the destructor, which
// together must take under a second.
TEST_F(LiveRunTest, QuitDuringALiveRunEndsPromptly)
{
    FakeLiveServer server(Json::parse(R"({"connections": [{"mode": "silent"}]})"));
    ASSERT_NE(server.listen(), 0);
    auto d = make(server);
    d->root()->widgets().start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(setup_reached(server, 1), 10000);
    QElapsedTimer timer;
    timer.start();
    d->quit();
    d.reset();
    EXPECT_LT(timer.elapsed(), 1000);
}

} // namespace
