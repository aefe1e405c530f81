#include "session_harness.h"

#include "secrets/keychain_thread.h"
#include "secrets/secret_store.h"
#include "session/session_credential.h"
#include "session/session_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using nlohmann::json;

namespace {

const QString OK = QStringLiteral("[OK]");
const QString LOST = QStringLiteral("[STATUS]") + STATUS_RECONNECTING;

// Plays espeak-ng speech into the virtual mic ("mic" sink; its monitor is the default source).
class Speech {
public:
    explicit Speech(const QString& text)
    {
        wav_ = dir_.filePath(QStringLiteral("speech.wav"));
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav_, text});
    }
    ~Speech()
    {
        player_.kill();
        player_.waitForFinished(2000);
    }
    void play()
    {
        player_.kill();
        player_.waitForFinished(2000);
        player_.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav_});
        player_.waitForStarted(2000);
    }

private:
    QTemporaryDir dir_;
    QString wav_;
    QProcess player_;
};

// A port on which nothing listens.
quint16 closed_port()
{
    FakeLiveServer probe;
    return probe.listen();
}

std::vector<qint64> times_of(const SessionHarness& h, const QString& text)
{
    std::vector<qint64> times;
    for (const auto& p : h.posted) {
        if (p.text == text)
            times.push_back(p.at_ms);
    }
    return times;
}

// The time-coded test signal as a WAV file in `dir` for paplay; empty when it cannot be written.
QString write_signal(const QTemporaryDir& dir, double seconds)
{
    const QString wav = dir.filePath(QStringLiteral("signal.wav"));
    const std::vector<char> bytes = time_code::wav_file(seconds, 48000);
    QFile file(wav);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    return wav;
}

// Starts the run and, once it is live, plays `wav` into the rig's microphone
// with the service's coverage counted from then.
void start_and_play(SessionHarness& h, QProcess& player, const QString& wav)
{
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000)) << h.texts().join(u'\n').toStdString();
    h.server.clear_coverage();
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav});
    ASSERT_TRUE(player.waitForStarted(2000));
}

QString holes_text(const time_code::Coverage& coverage)
{
    QStringList holes;
    for (const auto& [from, to] : coverage.holes)
        holes << QStringLiteral("%1-%2").arg(from, 0, 'f', 2).arg(to, 0, 'f', 2);
    return holes.join(u", ");
}

const char* transport_name(SessionHarness::Transport transport)
{
    return transport == SessionHarness::Transport::Wss ? "wss" : "ws";
}

// The last status that said a connection was lost, for the figures.
QString last_lost(const SessionHarness& h)
{
    for (auto p = h.posted.rbegin(); p != h.posted.rend(); ++p) {
        if (p->text.startsWith(LOST))
            return p->text;
    }
    return QStringLiteral("none said");
}

// Asks `source` as a run does and waits for the answer on this thread.
Credential ask(const CredentialSource& source)
{
    std::optional<Credential> answer;
    QObject context; // a late answer goes with it
    source(&context, [&answer](Credential c) { answer = std::move(c); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10'000));
    return answer.value_or(Credential{std::nullopt, QStringLiteral("no answer")});
}

// Runs `work` on the keychain thread, as every keychain call must.
template <typename Result> Result on_keychain(KeychainThread& keychain, std::function<Result()> work)
{
    std::optional<Result> result;
    QObject context;
    keychain.run<Result>(&context, std::move(work), [&result](Result r) { result = std::move(r); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10'000));
    return result.value_or(Result{});
}

} // namespace

TEST(SessionRunner, GoesLiveAfterOneSecondAndStreamsAudio)
{
    SessionHarness h;
    ASSERT_TRUE(SessionHarness::default_input()) << "needs the PulseAudio rig";
    const qint64 started = h.clock.elapsed();
    h.start(QStringLiteral("Swedish"), QStringLiteral("Icelandic"));
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }));
    EXPECT_TRUE(h.ready.load());
    EXPECT_GE(times_of(h, OK).front() - started, 50); // 1.0 s, scaled by 0.05
    ASSERT_TRUE(h.wait_for([&] { return h.server.records().at(0).audio_chunks >= 5; }));
    const auto& record = h.server.records().at(0);
    ASSERT_TRUE(record.setup);
    EXPECT_EQ((*record.setup)["generationConfig"]["translationConfig"]["targetLanguageCode"], "is");
    EXPECT_EQ(record.api_key_header, QByteArray("test-key"));
    EXPECT_TRUE(record.query.isEmpty());
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    EXPECT_FALSE(h.ready.load());
    EXPECT_EQ(h.texts(), QStringList({OK})); // nothing after Stop
}

TEST(SessionRunner, UnreachableServiceBacksOff1_2_4_8_10_10)
{
    SessionHarness h(0.1);
    h.config.set("live_api_url", QStringLiteral("ws://127.0.0.1:%1").arg(closed_port()).toStdString());
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(LOST) >= 7; }, 10000));
    const auto times = times_of(h, LOST);
    const std::vector<int> waits_ms = {100, 200, 400, 800, 1000, 1000};
    for (std::size_t i = 0; i < waits_ms.size(); ++i) {
        const qint64 gap = times[i + 1] - times[i];
        EXPECT_GE(gap, waits_ms[i] - 20) << i; // the drain polls every few ms
        EXPECT_LT(gap, waits_ms[i] + 250) << i;
    }
    // Stop during a wait: no further attempt, no further message.
    const int calls = h.credential_calls.load();
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 500));
    h.wait_for([] { return false; }, 1200);
    EXPECT_EQ(h.credential_calls.load(), calls);
    EXPECT_EQ(h.count(LOST), int(times.size()));
}

TEST(SessionRunner, ServiceEndedConnectionIsReplacedAtOnce)
{
    SessionHarness h(0.1);
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":1500,"close":1011,"reason":"Deadline expired before operation could complete."}]},
        {"steps":[]}]})"));
    std::vector<qint64> connected_at;
    QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
        [&](int) { connected_at.push_back(h.clock.elapsed()); });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 5000)) << h.texts().join(u'\n').toStdString();
    const QString lost = LOST + QStringLiteral(" (Deadline expired before operation could complete.)");
    ASSERT_EQ(h.count(lost), 1) << h.texts().join(u'\n').toStdString();
    EXPECT_TRUE(h.has_prefix(QStringLiteral("[ERROR]Receive: 1011 Deadline expired")));
    const auto lost_at = times_of(h, lost).front();
    const auto ok_again = times_of(h, OK).back();
    ASSERT_EQ(h.server.connection_count(), 2);
    // A connection that was up is replaced without a wait.
    EXPECT_LT(connected_at[1] - lost_at, 60);
    // Green again 1.0 s (scaled) after the new connection is up.
    EXPECT_GE(ok_again - connected_at[1], 100);
}

TEST(SessionRunner, StopWhileConnectingEndsSilently)
{
    SessionHarness h;
    h.server.set_scenario(json::parse(R"({"connections":[{"mode":"silent"}]})"));
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return !h.server.records().empty() && h.server.records()[0].setup; }));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    h.wait_for([] { return false; }, 300);
    EXPECT_TRUE(h.posted.empty()) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(h.server.connection_count(), 1);
}

TEST(SessionRunner, StopDuringTheCredentialCall)
{
    SessionHarness h;
    h.credential_delay_ms = 300;
    h.start();
    h.wait_for([] { return false; }, 50);
    h.stop();
    h.wait_for([] { return false; }, 600);
    EXPECT_EQ(h.controller->live_threads(), 0);
    EXPECT_TRUE(h.posted.empty());

    // Without a key the error is still shown after the Stop.
    h.credential.reset();
    h.start();
    h.wait_for([] { return false; }, 50);
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.count(QStringLiteral("[ERROR]No key")) == 1; }, 2000));
    EXPECT_EQ(h.server.connection_count(), 0);
}

TEST(SessionRunner, MissingCredentialHaltsTheRunWithTheFlagSet)
{
    SessionHarness h;
    h.credential.reset();
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(QStringLiteral("[ERROR]No key")) == 1; }));
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    EXPECT_TRUE(h.flags.is_running.load());
    EXPECT_EQ(h.credential_calls.load(), 1);
}

TEST(SessionRunner, StopAndImmediateStartKeepsTheOldRunSilent)
{
    SessionHarness h;
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }));
    h.stop();
    h.start(QStringLiteral("Auto-detect"), QStringLiteral("French"));
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }));
    h.wait_for([] { return false; }, 300);
    EXPECT_EQ(h.texts(), QStringList({OK, OK}));
    ASSERT_EQ(h.server.connection_count(), 2);
    EXPECT_TRUE(h.server.records()[0].closed);
    EXPECT_EQ(
        (*h.server.records()[1].setup)["generationConfig"]["translationConfig"]["targetLanguageCode"], "fr");
}

TEST(SessionRunner, BadKeyShowsTheServiceReason)
{
    SessionHarness h;
    h.server.set_api_key(QStringLiteral("the-right-key"));
    h.credential = QStringLiteral("a-wrong-key");
    h.start();
    // Refused with and without resumption, with and without the custom
    // setup: the configuration's fault, said in red, asked again in a minute.
    const QString status
        = QStringLiteral("[ERROR]Refused by the service: 1007 API key not valid. Please pass "
                         "a valid API key. — retrying in 60 s");
    ASSERT_TRUE(h.wait_for([&] { return h.count(status) == 1; })) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(h.server.connection_count(), 3);
    h.wait_for([] { return false; }, 1000); // a minute is 3 s here
    EXPECT_EQ(h.server.connection_count(), 3);
    EXPECT_EQ(h.count(OK), 0);
    for (const auto& text : h.texts())
        EXPECT_FALSE(text.contains(QStringLiteral("a-wrong-key")));
    for (const auto& record : h.server.records())
        EXPECT_FALSE(record.query.contains(QStringLiteral("wrong")));
}

TEST(SessionRunner, ReceiverHandsOnFlushSpeechTranscriptAndTurnEnd)
{
    SessionHarness h;
    h.server.set_scenario(json::parse(R"({"connections":[{"steps":[
        {"after_ms":100,"interrupted":true},
        {"after_ms":20,"transcript":" Hello","speech_ms":100,"binary":true,"pretty":true},
        {"after_ms":20,"send":{"usageMetadata":{"totalTokenCount":"12"}}},
        {"after_ms":20,"transcript":" world.","turn_complete":true}]}]})"));
    h.start();
    ASSERT_TRUE(h.wait_for([&] {
        std::lock_guard lock(h.mutex);
        return h.turns == 1;
    }));
    std::lock_guard lock(h.mutex);
    EXPECT_EQ(h.interrupts, 1);
    EXPECT_EQ(h.speech_parts, 1);
    EXPECT_EQ(h.transcripts, QStringList({QStringLiteral(" Hello"), QStringLiteral(" world.")}));
}

TEST(SessionRunner, MalformedOrOversizedMessageEndsOnlyThatConnection)
{
    SessionHarness h;
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":150,"raw":"{\"serverContent\": {oops"}]},
        {"steps":[{"after_ms":150,"oversized_bytes":5000000}]},
        {"steps":[{"after_ms":150,"huge_frame_bytes":1073741824}]},
        {"steps":[{"after_ms":150,"transcript":" still here"}]}]})"));
    h.start();
    ASSERT_TRUE(h.wait_for(
        [&] {
            std::lock_guard lock(h.mutex);
            return !h.transcripts.isEmpty();
        },
        10000))
        << h.texts().join(u'\n').toStdString();
    int receive_errors = 0;
    for (const auto& text : h.texts())
        receive_errors += text.startsWith(QStringLiteral("[ERROR]Receive: ")) ? 1 : 0;
    EXPECT_EQ(receive_errors, 3) << h.texts().join(u'\n').toStdString();
    int lost = 0;
    for (const auto& text : h.texts())
        lost += text.startsWith(LOST) ? 1 : 0;
    EXPECT_EQ(lost, 3);
    EXPECT_EQ(h.server.connection_count(), 4);
    EXPECT_TRUE(h.flags.is_running.load());
}

TEST(SessionRunner, MuteAndGateSendExactSilence)
{
    SessionHarness h;
    ASSERT_TRUE(SessionHarness::default_input());
    Speech speech(QStringLiteral("This is a long test sentence that keeps going for a while so that the "
                                 "microphone hears speech during every phase of this test, one two three "
                                 "four five six seven eight nine ten."));
    h.muted = true;
    h.start();
    // The rig's sound server starts a new stream late: speak once it listens.
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1 && h.server.records()[0].audio_chunks > 0; }));
    speech.play();
    // The virtual mic delivers once something plays into it.
    ASSERT_TRUE(h.wait_for([&] { return h.server.records().at(0).audio_chunks >= 3; }, 5000));
    auto phase = [&](int ms) {
        h.wait_for([] { return false; }, 250); // chunks of the previous phase drain
        const auto before = h.server.records().at(0);
        double max_level = 0.0;
        h.wait_for(
            [&] {
                max_level = std::max(max_level, h.level.load());
                return false;
            },
            ms);
        const auto after = h.server.records().at(0);
        return std::tuple{
            after.audio_chunks - before.audio_chunks, after.silent_chunks - before.silent_chunks, max_level};
    };
    const auto [muted_chunks, muted_silent, muted_level] = phase(700);
    EXPECT_GT(muted_chunks, 5);
    EXPECT_EQ(muted_silent, muted_chunks);
    EXPECT_GT(muted_level, 0.1); // the meter still shows the input

    h.muted = false;
    h.config.set("noise_gate", true);
    h.config.set("gate_threshold", 1.01);
    const auto [gated_chunks, gated_silent, gated_level] = phase(700);
    EXPECT_GT(gated_chunks, 5);
    EXPECT_EQ(gated_silent, gated_chunks);

    h.config.set("gate_threshold", 0.05);
    const auto [open_chunks, open_silent, open_level] = phase(700);
    EXPECT_GT(open_chunks, 5);
    EXPECT_LT(open_silent, open_chunks);
    (void)gated_level;
    (void)open_level;
}

TEST(SessionRunner, RealSpeechGetsTranslatedCaptions)
{
    SessionHarness h;
    ASSERT_TRUE(SessionHarness::default_input());
    h.server.set_scenario(json::parse(R"({"connections":[{"mode":"respond_to_speech","silence_ms":500,
        "fragment_gap_ms":10,"sentences":[{"fragments":[" Good"," morning."],"speech_ms":200}]}]})"));
    Speech speech(QStringLiteral("Good morning everyone"));
    h.start();
    // The rig's sound server starts a new stream late: speak once it listens.
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1 && h.server.records()[0].audio_chunks > 0; }));
    speech.play();
    ASSERT_TRUE(h.wait_for(
        [&] {
            std::lock_guard lock(h.mutex);
            return h.turns >= 1;
        },
        10000));
    std::lock_guard lock(h.mutex);
    EXPECT_EQ(h.transcripts.mid(0, 2), QStringList({QStringLiteral(" Good"), QStringLiteral(" morning.")}));
    EXPECT_GE(h.speech_parts, 1);
    EXPECT_GT(h.server.records()[0].nonsilent_chunks, 0);
}

TEST(SessionController, ShutdownIsPromptAtAnyMoment)
{
    // Live, reconnecting, connecting, waiting for the keychain, and stopped
    // while the last words are awaited (1.5 s here).
    for (int phase = 0; phase < 5; ++phase) {
        SessionHarness h(1.0);
        if (phase == 1)
            h.config.set(
                "live_api_url", QStringLiteral("ws://127.0.0.1:%1").arg(closed_port()).toStdString());
        if (phase == 3)
            h.credential_delay_ms = 300;
        h.start();
        if (phase == 2)
            h.server.set_scenario(json::parse(R"({"connections":[{"mode":"silent"}]})"));
        h.wait_for(
            [&] { return phase == 1 ? h.count(LOST) == 1 : h.count(OK) == 1 || phase == 2 || phase == 3; },
            3000);
        if (phase == 4) {
            ASSERT_EQ(h.count(OK), 1);
            h.stop();
            ASSERT_TRUE(h.wait_for([&] { return h.server.records()[0].audio_stream_ended; }, 1000));
        }
        QElapsedTimer t;
        t.start();
        h.flags.is_running = false;
        h.controller->shutdown();
        EXPECT_LT(t.elapsed(), 500) << "phase " << phase;
        EXPECT_EQ(h.controller->live_threads(), 0);
        if (phase == 3) {
            // The keychain's answer comes after its runner is gone, and is dropped.
            on_keychain<int>(h.keychain, [] { return 0; });
            EXPECT_EQ(h.server.connection_count(), 0);
        }
    }
}

TEST(SessionCredential, ReadsTheKeychainThenTheEnvironment)
{
    KeychainThread keychain;
    const CredentialSource source = keychain_credential_source(keychain);
    qunsetenv("GEMINI_API_KEY");
    using Outcome = tl::expected<void, QString>;
    ASSERT_TRUE(on_keychain<Outcome>(keychain,
        [] { return secrets::write_secret(secrets::GEMINI_API_KEY, QStringLiteral("keychain-key")); }));
    EXPECT_EQ(ask(source).api_key, QStringLiteral("keychain-key"));

    ASSERT_TRUE(
        on_keychain<Outcome>(keychain, [] { return secrets::delete_secret(secrets::GEMINI_API_KEY); }));
    const Credential none = ask(source);
    EXPECT_FALSE(none.api_key);
    EXPECT_EQ(none.error, NO_API_KEY_ERROR);

    qputenv("GEMINI_API_KEY", " env-key ");
    EXPECT_EQ(ask(source).api_key, QStringLiteral("env-key"));
    qunsetenv("GEMINI_API_KEY");
}

// A keychain that fails is asked again, unless the environment holds a
// key; only a keychain without the entry means there is no key.
TEST(SessionCredential, AFailingKeychainIsAskedAgainUnlessTheEnvironmentHoldsAKey)
{
    struct Case {
        const char* name;
        secrets::ReadResult stored;
        const char* env;
        std::optional<QString> key;
        QString error;
        bool retry;
    };
    const QString failed = QStringLiteral("The keyring is locked");
    const std::vector<Case> cases = {
        {"stored", {QStringLiteral(" k1 "), false, {}}, "", QStringLiteral("k1"), {}, false},
        {"no entry", {}, "", std::nullopt, NO_API_KEY_ERROR, false},
        {"no entry, env", {}, "k2", QStringLiteral("k2"), {}, false},
        {"failed", {std::nullopt, true, failed}, "", std::nullopt, failed, true},
        {"failed, env", {std::nullopt, true, failed}, "k2", QStringLiteral("k2"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("GEMINI_API_KEY", c.env);
        const Credential got = _session_credential([&] { return c.stored; });
        EXPECT_EQ(got.api_key, c.key);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.retry, c.retry);
    }
    qunsetenv("GEMINI_API_KEY");
}

// A keychain call hung in D-Bus: the run hears once that the keychain did
// not answer, and the call queued behind the hung one is dropped unrun.
TEST(SessionCredential, AKeychainThatDoesNotAnswerIsAFailureAndItsCallIsDropped)
{
    KeychainThread keychain;
    std::promise<void> release;
    QObject context;
    keychain.run<int>(
        &context,
        [hung = release.get_future().share()] {
            hung.wait();
            return 0;
        },
        [](int) {});
    qunsetenv("GEMINI_API_KEY");
    std::vector<Credential> answers;
    QElapsedTimer timer;
    timer.start();
    keychain_credential_source(keychain, std::chrono::milliseconds(50))(
        &context, [&](const Credential& c) { answers.push_back(c); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 5000));
    EXPECT_GE(timer.elapsed(), 50);
    EXPECT_FALSE(answers[0].api_key);
    EXPECT_TRUE(answers[0].retry);
    EXPECT_EQ(answers[0].error, QStringLiteral("the keychain did not answer within 0.05 s"));

    std::atomic<int> ran{0};
    keychain.run<int>(
        &context, [&ran] { return ++ran; }, [](int) {}, std::chrono::steady_clock::now());
    release.set_value();
    EXPECT_EQ(on_keychain<int>(keychain, [] { return 7; }), 7); // the queue moves on
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(ran.load(), 0);
}

// The credential is read once per run: a keychain failing at the start is
// asked again with the backoff, and one failing later does not touch the
// run's reconnections.
TEST(SessionRunner, TheCredentialIsReadOncePerRunAndAFailingKeychainIsAskedAgain)
{
    SessionHarness h(0.1);
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":1500,"close":1011,"reason":"cut"}]},
        {"steps":[]}]})"));
    h.keychain_failures = 2;
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 8000)) << h.texts().join(u'\n').toStdString();
    const QString retrying
        = QStringLiteral("[STATUS]") + STATUS_KEYCHAIN_RETRY + QStringLiteral(" (Keychain locked)");
    const auto retries = times_of(h, retrying);
    ASSERT_EQ(retries.size(), 2u) << h.texts().join(u'\n').toStdString();
    EXPECT_GE(retries[1] - retries[0], 95); // the backoff: 1 s, scaled
    EXPECT_EQ(h.server.connection_count(), 2);
    EXPECT_EQ(h.credential_calls.load(), 3);
    EXPECT_EQ(h.server.records()[1].api_key_header, QByteArray("test-key"));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
}

// An input that cannot be opened is retried with the backoff while the
// connection stays; the status says so and never turns green.
TEST(SessionRunner, InputThatCannotOpenIsRetriedWhileTheConnectionStays)
{
    SessionHarness h(0.1);
    h.device = 999;
    h.start();
    const QString lost = QStringLiteral("[STATUS]") + STATUS_INPUT_LOST + QStringLiteral(" (Invalid device)");
    ASSERT_TRUE(h.wait_for([&] { return h.count(lost) >= 4; }, 8000)) << h.texts().join(u'\n').toStdString();
    const auto times = times_of(h, lost);
    // The waits grow; each attempt also starts the audio library, which
    // takes its own while (longest under the sanitizers).
    const std::vector<int> waits_ms = {100, 200, 400};
    for (std::size_t i = 0; i < waits_ms.size(); ++i)
        EXPECT_GE(times[i + 1] - times[i], waits_ms[i] - 20) << i;
    EXPECT_EQ(h.server.connection_count(), 1);
    EXPECT_EQ(h.count(OK), 0);
    EXPECT_FALSE(h.ready.load());
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
}

// What is captured while no connection is up (the credential read, the
// connect, a replacement) waits in the ring and is sent at once to the
// connection that comes up: delayed, not lost.
TEST(SessionRunner, AudioCapturedBeforeTheConnectionIsUpIsSentWhenItIs)
{
    SessionHarness h(0.2);
    // Within the limit of what waited that a connection is sent (25 s: 5 s here).
    h.config.set("live_max_lag_ms", 25000);
    h.credential_delay_ms = 3500; // longer than the rig's slow stream start
    int chunks_at_setup = -1;
    QObject::connect(&h.server, &FakeLiveServer::setup_received, &h.server,
        [&](int) { chunks_at_setup = h.server.records()[0].audio_chunks; });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return chunks_at_setup >= 0; }, 8000));
    EXPECT_EQ(chunks_at_setup, 0);
    // A second of audio (15 chunks) was waiting; it comes within a moment.
    ASSERT_TRUE(h.wait_for([&] { return h.server.records()[0].audio_chunks >= 15; }, 300))
        << h.server.records()[0].audio_chunks;
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
}

// A connection that answers nothing but pings stays; one that stops
// answering and reading (a dead network path, the socket left open) is
// noticed within the silence limit and replaced: its writes stop draining
// once the bounded send buffer is full, which may come before the limit.
TEST(SessionRunner, ASilentServiceIsNoticedAtTheLimitAndReplaced)
{
    SessionHarness h(0.05); // the 20 s limit: 1 s
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":2500,"stall":true}]},
        {"steps":[]}]})"));
    qint64 stalled_at = 0;
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }));
    ASSERT_TRUE(h.wait_for(
        [&] {
            if (!stalled_at && h.server.records()[0].stalled)
                stalled_at = h.clock.elapsed();
            return h.server.connection_count() == 2;
        },
        6000))
        << h.texts().join(u'\n').toStdString();
    const auto said = std::find_if(h.posted.begin(), h.posted.end(),
        [](const SessionHarness::Posted& p) { return p.text.startsWith(LOST); });
    ASSERT_NE(said, h.posted.end()) << h.texts().join(u'\n').toStdString();
    const QString silence = LOST + QStringLiteral(" (no answer from the service for 20 s)");
    const QString backlog = LOST + QStringLiteral(" (the service took no data for 5 s)");
    EXPECT_TRUE(said->text == silence || said->text == backlog) << said->text.toStdString();
    const qint64 noticed_after = said->at_ms - stalled_at;
    std::printf("a stalled peer noticed after %.1f s (scaled): %s\n", double(noticed_after) / 50.0,
        qPrintable(said->text));
    EXPECT_LE(noticed_after, 1250); // 25 s, scaled
    EXPECT_EQ(h.count(LOST), 0); // nothing lost before the stall
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
}

// The run verifies the service's certificate: one it was not told to trust
// gets no WebSocket through, and the run keeps trying.
TEST(SessionRunner, OverWssAnUntrustedCertificateGetsNoConnection)
{
    SessionHarness h(0.1, SessionHarness::Transport::Wss);
    QSslConfiguration::setDefaultConfiguration(*h.tls_default_before); // the system's roots only
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(LOST) >= 2; }, 10000)) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(h.count(OK), 0);
    EXPECT_EQ(h.server.connection_count(), 0);
    std::printf("wss, certificate not trusted: %s\n", qPrintable(h.texts().constFirst()));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
}

// The tests that hold for ws:// and wss:// alike: over TLS, what waits and
// what the kernel took are the encrypted bytes.
class SessionRunnerTransport : public ::testing::TestWithParam<SessionHarness::Transport> { };

void PrintTo(SessionHarness::Transport transport, std::ostream* out)
{
    *out << transport_name(transport);
}

INSTANTIATE_TEST_SUITE_P(Over, SessionRunnerTransport,
    ::testing::Values(SessionHarness::Transport::Ws, SessionHarness::Transport::Wss),
    [](const ::testing::TestParamInfo<SessionHarness::Transport>& info) {
        return std::string(transport_name(info.param));
    });

// The real service's pongs come up to 30 s late. A connection that takes
// the audio but says nothing (nobody speaks) and answers pings 25 s late is
// healthy: it stays. Once its peer stops reading, it is still noticed and
// replaced.
TEST_P(SessionRunnerTransport, LatePongsKeepAHealthyConnectionAndAStallIsStillNoticed)
{
    // the 20 s limit: 1 s; a ping every 250 ms; pongs 25 s late: 1.25 s
    SessionHarness h(0.05, GetParam());
    const char* over = transport_name(GetParam());
    h.server.set_scenario(json::parse(R"({"pong_delay_ms":1250,"resumption_update_ms":600000,
        "connections":[{"steps":[]}]})"));
    h.start();
    // From the moment the audio flows: the input may take a while to open
    // (unscaled), and while nothing is written nothing excuses the silence.
    ASSERT_TRUE(
        h.wait_for([&] { return h.count(OK) >= 1 && h.server.records().back().audio_chunks > 15; }, 10000))
        << h.texts().join(u'\n').toStdString();
    const int connections = h.server.connection_count();
    const auto lost = [&] {
        return std::count_if(h.posted.begin(), h.posted.end(),
            [](const SessionHarness::Posted& p) { return p.text.startsWith(LOST); });
    };
    const auto lost_before = lost();
    h.wait_for([] { return false; }, 4000); // 80 s, scaled
    EXPECT_EQ(h.server.connection_count(), connections) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(lost(), lost_before) << h.texts().join(u'\n').toStdString();
    std::printf("%s: pongs 25 s late, nothing said: %d connection(s) lost over 80 s (scaled)\n", over,
        h.server.connection_count() - connections);
    const qint64 stalled_at = h.clock.elapsed();
    h.server.stall_all();
    ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() == connections + 1; }, 10000))
        << h.texts().join(u'\n').toStdString();
    const qint64 noticed_after = h.clock.elapsed() - stalled_at;
    std::printf("%s: pongs 25 s late, then the peer stops reading: replaced after %.1f s (scaled): %s\n",
        over, double(noticed_after) / 50.0, qPrintable(last_lost(h)));
    EXPECT_EQ(lost(), lost_before + 1) << h.texts().join(u'\n').toStdString();
    EXPECT_LE(noticed_after, 1250); // 25 s, scaled
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
}

// A connection whose peer stops reading and answering with the socket left
// open is noticed once its writes back up; what it took since it was last
// heard goes to the next connection, so the time-coded signal played into
// the microphone reaches the service without a hole.
TEST_P(SessionRunnerTransport, ASilentStallLosesNoAudio)
{
    ASSERT_TRUE(SessionHarness::default_input()) << "needs the PulseAudio rig";
    SessionHarness h(0.05, GetParam()); // the 20 s limit: 1 s; a ping every 250 ms
    const char* over = transport_name(GetParam());
    // The stall lasts the silence limit, longer than the replay limit (8 s):
    // what the stalled connection swallowed is replayed all the same. A model
    // that translates as it goes, 200 ms behind: what the stalled connection
    // took and never answered for is reported too.
    h.server.set_scenario(json::parse(R"({"answer_every_ms":100,"translation_lag_ms":200,"connections":[
        {"steps":[{"after_ms":2500,"stall":true}]},
        {"steps":[]}]})"));
    QTemporaryDir dir;
    const QString wav = write_signal(dir, 7.0);
    ASSERT_FALSE(wav.isEmpty());
    QProcess player;
    ASSERT_NO_FATAL_FAILURE(start_and_play(h, player, wav));
    ASSERT_TRUE(h.wait_for([&] { return player.state() == QProcess::NotRunning; }, 15000));
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 3000)) << h.texts().join(u'\n').toStdString();
    h.wait_for([] { return false; }, 500); // the last of the signal on its way
    ASSERT_TRUE(h.server.records()[0].stalled);
    const time_code::Coverage coverage = h.server.coverage();
    std::printf(
        "%s: silent stall (%s): signal heard %.2f s of %.2f-%.2f s; lost %.3f s (%s); sent twice %.2f s\n",
        over, qPrintable(last_lost(h)), coverage.covered_s, coverage.first_s, coverage.last_s,
        coverage.hole_s, qPrintable(holes_text(coverage)), coverage.overlap_s);
    EXPECT_GT(coverage.last_s - coverage.first_s, 6.0);
    EXPECT_LE(coverage.hole_s, 0.1);
    // Which rule noticed the stall is printed above, not checked: at this
    // time scale the backlog beats the silence limit by a few tens of real
    // milliseconds. The late-pong test holds the backlog rule to its time.
    // Only the last lag's worth, still on its way, may be untranslated.
    const time_code::Gaps untranslated = h.server.untranslated();
    QStringList gaps;
    for (const auto& [from, to] : untranslated.spans)
        gaps << QStringLiteral("%1-%2").arg(from, 0, 'f', 2).arg(to, 0, 'f', 2);
    std::printf("%s: silent stall: translated %.2f s; untranslated %.3f s (%s)\n", over,
        h.server.translated_coverage().covered_s, untranslated.total_s, qPrintable(gaps.join(u", ")));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
}

// The model runs behind the audio: a connection lost without notice (1011)
// had been sent seconds of speech it never answered for. The next one is
// sent again everything after what the newest caption answered for, found
// from the model's measured lag, so at most a few words are heard twice and
// none go untranslated. The service answers every half second for the
// signal it took 3 s before.
TEST(SessionRunner, AnUnannouncedLossResendsWhatTheModelHadNotAnsweredFor)
{
    ASSERT_TRUE(SessionHarness::default_input()) << "needs the PulseAudio rig";
    SessionHarness h(1.0); // the service's lag is real time
    h.server.set_scenario(json::parse(R"({"translation_lag_ms":3000,"answer_every_ms":500,
        "connections":[{"steps":[]}]})"));
    QTemporaryDir dir;
    const QString wav = write_signal(dir, 8.0);
    ASSERT_FALSE(wav.isEmpty());
    QProcess player;
    ASSERT_NO_FATAL_FAILURE(start_and_play(h, player, wav));
    ASSERT_TRUE(h.wait_for([&] { return h.server.coverage().covered_s > 0.0; }, 3000));
    h.wait_for([] { return false; }, 6000);
    const std::size_t answers = [&h] {
        std::lock_guard lock(h.mutex);
        return std::size_t(h.transcripts.size());
    }();
    h.server.close_all(1011, QStringLiteral("Internal error encountered."));
    ASSERT_TRUE(h.wait_for([&] { return player.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 3000)) << h.texts().join(u'\n').toStdString();
    h.wait_for([] { return false; }, 3600); // the last of the signal answered for
    const time_code::Coverage heard = h.server.coverage();
    const time_code::Gaps untranslated = h.server.untranslated();
    QStringList spans;
    for (const auto& [from, to] : untranslated.spans)
        spans << QStringLiteral("%1-%2").arg(from, 0, 'f', 2).arg(to, 0, 'f', 2);
    std::printf(
        "unannounced 1011 after %zu answers (lag 3 s): heard %.2f s of %.2f-%.2f s, sent twice %.2f s; "
        "untranslated %.3f s (%s)\n",
        answers, heard.covered_s, heard.first_s, heard.last_s, heard.overlap_s, untranslated.total_s,
        qPrintable(spans.join(u", ")));
    EXPECT_GE(answers, 4u);
    EXPECT_GT(heard.last_s - heard.first_s, 7.0);
    EXPECT_LE(untranslated.total_s, 0.1);
    // A few words twice: about the model's lag, not the whole replay limit.
    EXPECT_LE(heard.overlap_s, 3.0 + 1.5);
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 5000));
}

// After an outage of 30 s and more, longer than the limit of what a
// reconnection replays (8 s), the lane sends the newest 8 s, says what it skipped, and is back
// within 2 s of live within 10 s of reconnecting; the figures are posted as
// data, and the notes go once it has caught up.
TEST(SessionRunner, AfterALongOutageTheLaneSkipsToTheLimitSaysSoAndCatchesUp)
{
    constexpr double SCALE = 0.2;
    SessionHarness h(SCALE);
    // Lost without notice once the audio flows, then refusals waited out
    // 1, 2, 4, 8, 10 and 10 s (35 s), then a connection that stays.
    h.server.set_scenario(json::parse(R"({"connections":[{"steps":[]},
        {"mode":"refuse"}, {"mode":"refuse"}, {"mode":"refuse"}, {"mode":"refuse"}, {"mode":"refuse"},
        {"mode":"refuse"}, {"mode":"refuse"}, {"steps":[]}]})"));
    qint64 back_at = -1;
    QObject::connect(&h.server, &FakeLiveServer::setup_received, &h.server, [&](int index) {
        if (index == 8)
            back_at = h.clock.elapsed();
    });
    h.start();
    ASSERT_TRUE(
        h.wait_for([&] { return h.count(OK) == 1 && h.server.records()[0].audio_chunks >= 20; }, 10000))
        << h.texts().join(u'\n').toStdString();
    const qint64 lost_at = h.clock.elapsed();
    h.server.close_all(1011, QStringLiteral("Internal error encountered."));
    ASSERT_TRUE(h.wait_for([&] { return back_at >= 0; }, 15000)) << h.texts().join(u'\n').toStdString();
    const QString skip_key = QStringLiteral("[NOTE %1%2]").arg(NOTE_KEY_SKIP).arg(0);
    const auto seconds = [](qint64 ms) { return double(ms) / 1000.0 / SCALE; };
    ASSERT_TRUE(h.wait_for([&] { return h.has_prefix(skip_key + QStringLiteral("🟡")); }, 5000))
        << h.texts().join(u'\n').toStdString();
    const auto first_time = [&h](const QString& prefix) {
        for (const auto& posted : h.posted) {
            if (posted.text.startsWith(prefix))
                return posted.at_ms;
        }
        return qint64(-1);
    };
    qint64 caught_up_at = -1;
    double peak_lag_s = 0.0;
    for (const auto& posted : h.lags) {
        if (posted.at_ms >= back_at && caught_up_at < 0) {
            peak_lag_s = std::max(peak_lag_s, posted.lag.lag_s);
            if (posted.lag.lag_s <= 2.0)
                caught_up_at = posted.at_ms;
        }
    }
    ASSERT_FALSE(h.lags.empty());
    const double skipped_s = h.lags.back().lag.skipped_s;
    QString note;
    for (const auto& posted : h.posted) {
        if (posted.text.startsWith(skip_key) && posted.text != skip_key)
            note = posted.text;
    }
    const QRegularExpressionMatch said
        = QRegularExpression(NOTE_SKIPPED_LOST.arg(QStringLiteral("German"), QStringLiteral("(\\d+)")))
              .match(note.mid(skip_key.size()));
    std::printf("outage %.1f s: back to %.0f s behind, within 2 s of live %.1f s after reconnecting; "
                "skipped %.1f s, said \"%s\"\n",
        seconds(back_at - lost_at), peak_lag_s, seconds(caught_up_at - back_at), skipped_s,
        qPrintable(note.mid(skip_key.size())));
    EXPECT_GE(seconds(back_at - lost_at), 30.0);
    ASSERT_GE(caught_up_at, back_at);
    EXPECT_LE(seconds(caught_up_at - back_at), 10.0);
    EXPECT_LE(peak_lag_s, 8.0 + 1.0);
    // What waited beyond the newest 8 s was skipped, and said in whole seconds.
    EXPECT_GE(skipped_s, seconds(back_at - lost_at) - 8.0 - 1.0);
    ASSERT_TRUE(said.hasMatch()) << note.toStdString();
    EXPECT_EQ(said.captured(1).toLong(), std::lround(skipped_s));
    // Cleared once caught up, 10 s after it was said at the earliest.
    ASSERT_TRUE(h.wait_for([&] { return h.count(skip_key) == 1; }, 5000));
    EXPECT_GE(seconds(times_of(h, skip_key).at(0) - first_time(skip_key)), 10.0 - 0.5);
    const QString lag_key = QStringLiteral("[NOTE %1%2]").arg(NOTE_KEY_LAG).arg(0);
    EXPECT_EQ(h.has_prefix(lag_key + QStringLiteral("🟡")), h.count(lag_key) == 1); // said, then cleared
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
}

// Green says the audio flows: the service ends a connection right after its
// goAway while the successor hangs before its setup; the status turns amber
// within 5 s of no connection taking the audio, the successor is given up
// after 10 s, and the next attempt, a backoff step later, is green again.
TEST(SessionRunner, GreenOnlyWhileTheAudioFlows)
{
    SessionHarness h(0.2); // 4 s: 0.8 s; 10 s: 2 s
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[]},
        {"mode":"silent"},
        {"steps":[]}]})"));
    std::vector<qint64> connected_at;
    QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
        [&](int) { connected_at.push_back(h.clock.elapsed()); });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1 && h.server.records()[0].audio_chunks > 3; }, 10000))
        << h.texts().join(u'\n').toStdString();
    h.server.go_away_all(QStringLiteral("1s"), 0); // and closed at once
    const QString amber = QStringLiteral("[STATUS]") + STATUS_NO_AUDIO_FLOW;
    ASSERT_TRUE(h.wait_for([&] { return h.count(amber) == 1; }, 3000)) << h.texts().join(u'\n').toStdString();
    ASSERT_GE(connected_at.size(), 2u);
    const qint64 amber_after
        = times_of(h, amber).front() - connected_at[1]; // the successor opens at the goAway
    EXPECT_FALSE(h.ready.load());
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 5000)) << h.texts().join(u'\n').toStdString();
    ASSERT_EQ(connected_at.size(), 3u);
    const qint64 successor_given_up_after = connected_at[2] - connected_at[1];
    std::printf(
        "green while no connection takes the audio: %.1f s; a hanging successor given up after %.1f s\n",
        double(amber_after) / 200.0, double(successor_given_up_after) / 200.0);
    EXPECT_GE(amber_after, 800 - 70); // 4 s; captured chunks come every 64 ms
    // Checked every 0.25 s (scaled); the capture's delivery (unscaled, up to
    // ~0.2 s here) comes on top.
    EXPECT_LT(amber_after, 800 + 50 + 200);
    // The fake sees a connection once its upgrade is through, some way into the 10 s.
    EXPECT_GE(successor_given_up_after, 2000 - 150);
    // Then the next attempt, after the first step of the backoff (1 s): the
    // successor was a session of its own, and a failed attempt like any other.
    EXPECT_LT(successor_given_up_after, 2000 + 200 + 300);
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
}

// The run asks for resumable sessions and resumes the newest one on the next
// connection; a service that refuses resumption (1007 to such a setup) is
// asked again at once without it, and never again in that run.
TEST(SessionRunner, ResumesTheSessionOrGoesOnWithoutResumption)
{
    {
        SessionHarness h(0.1);
        h.server.set_scenario(json::parse(R"({"resumption_update_ms":100,"connections":[
            {"steps":[]},
            {"steps":[]}]})"));
        h.start();
        // Cut once the run is live: the input may take a while to open.
        ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000))
            << h.texts().join(u'\n').toStdString();
        h.server.close_all(1011, QStringLiteral("cut"));
        ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() == 2 && h.count(OK) == 2; }, 10000))
            << h.texts().join(u'\n').toStdString();
        const auto& records = h.server.records();
        EXPECT_TRUE(records[0].resumption_requested);
        EXPECT_TRUE(records[0].resume_handle.isEmpty());
        EXPECT_TRUE(records[1].resume_handle_known) << records[1].resume_handle.toStdString();
        EXPECT_TRUE(records[1].setup->contains("contextWindowCompression"));
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
    {
        SessionHarness h(0.1);
        h.server.set_scenario(json::parse(R"({"reject_resumption":true,"connections":[
            {"steps":[]},
            {"steps":[]},
            {"steps":[]}]})"));
        std::vector<qint64> connected_at;
        QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
            [&](int) { connected_at.push_back(h.clock.elapsed()); });
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000))
            << h.texts().join(u'\n').toStdString();
        ASSERT_EQ(h.server.connection_count(), 2);
        h.server.close_all(1011, QStringLiteral("cut"));
        ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() == 3 && h.count(OK) == 2; }, 10000))
            << h.texts().join(u'\n').toStdString();
        const auto& records = h.server.records();
        EXPECT_TRUE(records[0].resumption_requested);
        EXPECT_FALSE(records[1].resumption_requested);
        EXPECT_FALSE(records[2].resumption_requested);
        EXPECT_LT(connected_at[1] - connected_at[0], 100); // at once, not after a wait
        const auto lost = std::count_if(h.posted.begin(), h.posted.end(),
            [](const SessionHarness::Posted& p) { return p.text.startsWith(LOST); });
        EXPECT_EQ(lost, 1) << h.texts().join(u'\n').toStdString(); // only the real cut says so
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
}

// A service that ends every connection soon after its setup, within its
// first second or once live, is asked again after 1, 2, 4, 8 s: only a
// connection that stayed up starts the backoff over.
TEST(SessionRunner, ConnectionsThatDieSoonBackOffAsTheyRepeat)
{
    for (const int life_ms : {10, 150}) { // at a scale of 0.1: 0.1 s and 1.5 s (live, not yet stable)
        SessionHarness h(0.1);
        h.server.set_scenario(json::parse(QStringLiteral(R"({"connections":[{"steps":[
            {"after_ms":%1,"close":1011,"reason":"Internal error encountered."}]}]})")
                                              .arg(life_ms)
                                              .toStdString()));
        std::vector<qint64> connected_at;
        QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
            [&](int) { connected_at.push_back(h.clock.elapsed()); });
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return connected_at.size() >= 5; }, 8000)) << life_ms;
        const std::vector<int> waits_ms = {100, 200, 400, 800};
        QStringList figures;
        for (std::size_t i = 0; i < waits_ms.size(); ++i) {
            const qint64 waited = connected_at[i + 1] - connected_at[i] - life_ms;
            figures << QString::number(double(waited) / 100.0, 'f', 2);
            EXPECT_GE(waited, waits_ms[i] - 5) << life_ms << " " << i;
            EXPECT_LT(waited, waits_ms[i] + 150) << life_ms << " " << i;
        }
        std::printf("connections that live %d ms (scaled): attempts %s s apart\n", life_ms * 10,
            qPrintable(figures.join(u", ")));
        EXPECT_EQ(h.count(OK), life_ms > 100 ? 4 : 0) << h.texts().join(u'\n').toStdString();
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
}

// A resumed session that the service ends within its first seconds is not
// resumed again: the next attempt, after the backoff, starts a new session.
// Here every resume is killed at once and every new session dies before it
// is stable, again and again: resumed and new sessions take turns, and the
// attempts back off 1, 2, 4, 8 s.
TEST(SessionRunner, AResumedSessionKilledAtOnceIsFollowedByANewSession)
{
    SessionHarness h(0.1);
    const int life_ms = 150; // of a new session: 1.5 s, scaled
    h.server.set_scenario(json::parse(QStringLiteral(R"({"resumption_update_ms":50,"kill_resumed_after_ms":0,
        "connections":[{"steps":[{"after_ms":%1,"close":1011,"reason":"Internal error encountered."}]}]})")
                                          .arg(life_ms)
                                          .toStdString()));
    std::vector<qint64> connected_at;
    QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
        [&](int) { connected_at.push_back(h.clock.elapsed()); });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return connected_at.size() >= 5; }, 10000))
        << h.texts().join(u'\n').toStdString();
    const auto& records = h.server.records();
    const std::vector<int> waits_ms = {100, 200, 400, 800};
    QStringList figures;
    QString kinds;
    for (std::size_t i = 0; i < 5; ++i) {
        const bool resumed = records[i].resume_handle_known;
        kinds += resumed ? u'R' : records[i].resumption_requested ? u'N' : u'n';
        // A resume comes only after a new session, which it then resumes.
        EXPECT_FALSE(resumed && (i == 0 || records[i - 1].resume_handle_known)) << i;
        if (i == 4)
            break;
        const qint64 waited = connected_at[i + 1] - connected_at[i] - (resumed ? 0 : life_ms);
        figures << QString::number(double(waited) / 100.0, 'f', 2);
        EXPECT_GE(waited, waits_ms[i] - 5) << i;
        EXPECT_LT(waited, waits_ms[i] + 150) << i;
    }
    EXPECT_TRUE(records[1].resume_handle_known); // resumed, killed: a new session at the 2nd attempt
    std::printf("resumes killed at once, new sessions dying soon: attempts %s (R resumed; N new, "
                "n new without resumption), "
                "waits %s s\n",
        qPrintable(kinds), qPrintable(figures.join(u", ")));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
}

// The service's handle habits: a handle sent while a reply is generated is
// not resumable and is not kept (the last resumable one is resumed); a handle
// that has expired is refused, forgotten, and a new session follows at once,
// once.
TEST(SessionRunner, OnlyResumableHandlesAreKeptAndAnExpiredOneIsForgottenAtOnce)
{
    {
        SessionHarness h(0.1);
        h.server.set_scenario(json::parse(R"({"unresumable_while_generating":true,"resumption_update_ms":30,
            "connections":[{"steps":[{"after_ms":100,"transcript":" Hello"},
                {"after_ms":300,"close":1011,"reason":"The service is currently unavailable."}]},
                {"steps":[]}]})"));
        h.start();
        ASSERT_TRUE(h.wait_for(
            [&] { return h.server.connection_count() == 2 && h.server.records()[1].setup; }, 10000))
            << h.texts().join(u'\n').toStdString();
        const auto& records = h.server.records();
        ASSERT_FALSE(records[0].unresumable_handles.empty()); // the cut came while it generated
        EXPECT_EQ(records[1].resume_handle.toStdString(), records[0].issued_handles.back().toStdString());
        EXPECT_TRUE(records[1].resume_handle_known);
        EXPECT_EQ(records[1].session, records[0].session);
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
    }
    {
        SessionHarness h(0.2); // the backoff after a short-lived connection: 200 ms, then 400 ms
        h.server.set_scenario(json::parse(R"({"handle_ttl_ms":300,"resumption_update_ms":600000,
            "connections":[{"steps":[{"after_ms":600,"close":1011,"reason":"Internal error encountered."}]},
                {"steps":[]}]})"));
        std::vector<qint64> connected_at;
        QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
            [&](int) { connected_at.push_back(h.clock.elapsed()); });
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() == 3 && h.count(OK) == 2; }, 10000))
            << h.texts().join(u'\n').toStdString();
        const auto& records = h.server.records();
        EXPECT_TRUE(records[1].resume_handle_expired);
        EXPECT_EQ(records[1].close_code, 1008);
        EXPECT_TRUE(records[2].resumption_requested);
        EXPECT_TRUE(records[2].resume_handle.isEmpty()); // a new session
        EXPECT_NE(records[2].session, records[0].session);
        EXPECT_LT(connected_at[2] - connected_at[1], 200); // at once, not after the next backoff
        h.wait_for([] { return false; }, 600); // and no loop of attempts
        EXPECT_EQ(h.server.connection_count(), 3);
        std::printf("expired handle refused: a new session %.2f s (scaled) after the refused resume\n",
            double(connected_at[2] - connected_at[1]) / 200.0);
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
    }
}

// A service that does not take the system instruction or the speech config
// (its 1007 names the field): the next setup goes without both, live at the
// 2nd attempt, and the operator is told.
TEST(SessionRunner, ASetupRefusedForItsCustomInstructionsGoesOnWithoutThem)
{
    for (const char* field : {"systemInstruction", "speechConfig"}) {
        SessionHarness h(0.1);
        h.server.set_scenario(
            json{{"refuse_fields", json::array({field})}, {"connections", json::array({json::object()})}});
        h.start(QStringLiteral("English"), QStringLiteral("Spanish"));
        ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000))
            << field << h.texts().join(u'\n').toStdString();
        const auto& records = h.server.records();
        ASSERT_EQ(records.size(), 2u) << field;
        ASSERT_TRUE(records[0].setup && records[1].setup);
        EXPECT_TRUE(records[0].setup->contains("systemInstruction")) << field;
        EXPECT_TRUE((*records[0].setup)["generationConfig"].contains("speechConfig")) << field;
        EXPECT_FALSE(records[1].setup->contains("systemInstruction")) << field;
        EXPECT_FALSE((*records[1].setup)["generationConfig"].contains("speechConfig")) << field;
        EXPECT_TRUE(records[1].resumption_requested) << field; // resumption was not the cause
        EXPECT_EQ(h.count(QStringLiteral("[NOTE session_setup]") + NOTE_CUSTOM_IGNORED), 1) << field;
        EXPECT_FALSE(h.has_prefix(QStringLiteral("[ERROR]"))) << h.texts().join(u'\n').toStdString();
        std::printf("setup refused for %s: live at attempt %zu, without it\n", field, records.size());
        // Kept for the run: the next connection goes without them at once.
        h.server.close_all(1011, QStringLiteral("cut"));
        ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() == 3 && h.count(OK) == 2; }, 5000))
            << h.texts().join(u'\n').toStdString();
        EXPECT_FALSE(h.server.records()[2].setup->contains("systemInstruction"));
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
}

// A used-up quota, after the setup (1011) or at the WebSocket upgrade (HTTP
// 429), is said in red with the service's reason and asked again after a
// minute, not at once; a language refused for quota leaves the others live.
TEST(SessionRunner, AUsedUpQuotaIsSaidAndWaitedOut)
{
    struct Case {
        const char* name;
        const char* scenario;
        const char* said; // the start of the red status
    };
    const Case cases[] = {
        {"1011 after the setup", R"({"connections":[{"quota_exceeded":true},{"steps":[]}]})",
            "[ERROR]Refused by the service: 1011 You exceeded your current quota"},
        {"429 at the upgrade", R"({"connections":[{"upgrade_status":429},{"steps":[]}]})",
            "[ERROR]Refused by the service: 1006 HTTP 429 Too Many Requests — retrying in 60 s"},
    };
    for (const Case& c : cases) {
        SessionHarness h(0.02); // a minute: 1.2 s
        h.server.set_scenario(json::parse(c.scenario));
        std::vector<qint64> connected_at;
        QObject::connect(&h.server, &FakeLiveServer::client_connected, &h.server,
            [&](int) { connected_at.push_back(h.clock.elapsed()); });
        h.start();
        ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000))
            << c.name << h.texts().join(u'\n').toStdString();
        ASSERT_EQ(connected_at.size(), 2u) << c.name;
        EXPECT_TRUE(h.has_prefix(QString::fromUtf8(c.said))) << c.name << h.texts().join(u'\n').toStdString();
        EXPECT_TRUE(h.has_prefix(QStringLiteral("[ERROR]Refused by the service:")));
        const qint64 waited = connected_at[1] - connected_at[0];
        EXPECT_GE(waited, 1200 - 5) << c.name;
        std::printf("quota, %s: asked again after %.1f s\n", c.name, double(waited) / 20.0);
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
    {
        SessionHarness h(0.02);
        h.server.set_scenario(json::parse(R"({"quota_languages":["es"],"tag_language":true,
            "connections":[{"steps":[{"after_ms":300,"transcript":" Hello"}]}]})"));
        h.start_languages(QStringLiteral("English"), {QStringLiteral("German"), QStringLiteral("Spanish")});
        ASSERT_TRUE(h.wait_for(
            [&] {
                std::lock_guard lock(h.mutex);
                return !h.transcripts.isEmpty();
            },
            10000))
            << h.texts().join(u'\n').toStdString();
        // Red, or amber once German is live: the language is named either way.
        const QString said = QStringLiteral("Spanish: Refused by the service: 1011 You exceeded");
        EXPECT_TRUE(
            h.has_prefix(QStringLiteral("[ERROR]") + said) || h.has_prefix(QStringLiteral("[STATUS]") + said))
            << h.texts().join(u'\n').toStdString();
        EXPECT_EQ(h.server.records().size(), 2u); // Spanish waits its minute
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    }
}

// At Stop the service is told the audio ended (audioStreamEnd), the
// translation it still owes is shown for a short while, and the connection
// ends with a close frame (1000); a translation later than that wait is not
// waited for.
TEST(SessionRunner, StopShowsTheLastSentenceThenClosesWithACloseFrame)
{
    struct Case {
        int lag_ms; // of the translation: the last words come this long after audioStreamEnd
        bool shown;
    };
    for (const Case c : {Case{60, true}, Case{600, false}}) {
        SessionHarness h(0.1); // the wait at Stop: 150 ms; the close frame's: 200 ms
        // The model runs this far behind the audio: what it owes comes that late.
        h.server.set_scenario(
            json::parse(QStringLiteral(R"({"translation_lag_ms":%1,"connections":[{"steps":[],
            "after_stream_end":[{"transcript":" the last words."},{"after_ms":10,"turn_complete":true}]}]})")
                            .arg(c.lag_ms)
                            .toStdString()));
        h.start();
        ASSERT_TRUE(
            h.wait_for([&] { return h.count(OK) == 1 && h.server.records()[0].audio_chunks > 3; }, 10000))
            << h.texts().join(u'\n').toStdString();
        const qint64 stopped = h.clock.elapsed();
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000)) << c.lag_ms;
        const qint64 took = h.clock.elapsed() - stopped;
        ASSERT_TRUE(h.wait_for([&] { return h.server.records()[0].closed; }, 1000));
        const auto& record = h.server.records()[0];
        EXPECT_TRUE(record.audio_stream_ended) << c.lag_ms;
        EXPECT_EQ(record.client_close_code, 1000) << c.lag_ms;
        {
            std::lock_guard lock(h.mutex);
            EXPECT_EQ(h.transcripts.contains(QStringLiteral(" the last words.")), c.shown) << c.lag_ms;
        }
        EXPECT_LT(took, 150 + 200 + 150) << c.lag_ms; // bounded: the wait, then the close frame's
        EXPECT_EQ(h.texts(), QStringList({OK})); // nothing said after Stop
        std::printf("stop with %d ms left to translate (scaled): last words %s, close %d seen by the "
                    "service, run over %.2f s after Stop\n",
            c.lag_ms * 10, c.shown ? "shown" : "not waited for", record.client_close_code,
            double(took) / 100.0);
    }
}

// A Stop while the old connection of a hand-over still drains: what it owes
// and what its successor already said are both shown, in that order.
TEST(SessionRunner, StopDuringAHandOverKeepsBothConnectionsCaptionsInOrder)
{
    SessionHarness h(0.2); // the wait at Stop: 300 ms; a drain's quiet: 400 ms
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":300,"go_away":"10s"}],
         "after_stream_end":[{"after_ms":250,"transcript":" old"},{"after_ms":10,"turn_complete":true}]},
        {"steps":[{"after_ms":50,"transcript":" new"}]}]})"));
    bool successor_spoke = false;
    QObject::connect(&h.server, &FakeLiveServer::transcript_sent, &h.server,
        [&](int index) { successor_spoke = successor_spoke || index == 1; });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return successor_spoke; }, 10000)) << h.texts().join(u'\n').toStdString();
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 2000));
    std::lock_guard lock(h.mutex);
    EXPECT_EQ(h.transcripts, QStringList({QStringLiteral(" old"), QStringLiteral(" new")}));
}

TEST(SessionRunner, GoAwayHandsOverWithoutAGapAnErrorOrCaptionsOutOfOrder)
{
    SessionHarness h(0.1);
    // The old connection translates what it was sent before the switch only
    // once its audio has ended: after its successor has already spoken.
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[],
         "after_stream_end":[{"after_ms":150,"transcript":" old"},{"after_ms":50,"turn_complete":true}]},
        {"steps":[{"after_ms":0,"transcript":" new"}]}]})"));
    h.start();
    ASSERT_TRUE(h.wait_for(
        [&] { return h.server.connection_count() == 1 && h.server.records()[0].audio_chunks > 3; }, 8000));
    h.server.go_away_all(QStringLiteral("10s"));
    ASSERT_TRUE(
        h.wait_for([&] { return h.server.connection_count() == 2 && h.server.records()[0].closed; }, 8000))
        << h.texts().join(u'\n').toStdString();
    ASSERT_TRUE(h.wait_for([&] {
        std::lock_guard lock(h.mutex);
        return h.transcripts.size() == 2;
    }));
    {
        std::lock_guard lock(h.mutex);
        EXPECT_EQ(h.transcripts, (QStringList{QStringLiteral(" old"), QStringLiteral(" new")}));
    }
    const auto& old_one = h.server.records()[0];
    const auto& successor = h.server.records()[1];
    // The old one was told its audio ended, then closed by us with a close
    // frame well before its time ran out.
    EXPECT_TRUE(old_one.audio_stream_ended);
    EXPECT_EQ(old_one.close_code, 0);
    // The successor started a session of its own (resuming the old one
    // would have the service end the connection that still owes words), and
    // the status never left green.
    EXPECT_TRUE(successor.resumption_requested);
    EXPECT_TRUE(successor.resume_handle.isEmpty());
    EXPECT_NE(successor.session, old_one.session);
    EXPECT_EQ(h.count(OK), 1) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(h.texts().filter(QStringLiteral("[STATUS]")).size()
            + h.texts().filter(QStringLiteral("[ERROR]")).size(),
        0)
        << h.texts().join(u'\n').toStdString();
    EXPECT_TRUE(h.ready.load());
    // The audio goes on to the successor, and none reached the old one after its end.
    const int before = successor.audio_chunks;
    ASSERT_TRUE(h.wait_for([&] { return h.server.records()[1].audio_chunks > before + 3; }));
    EXPECT_EQ(old_one.audio_after_stream_end, 0);
    EXPECT_GT(old_one.audio_chunks, 0);
}

TEST(SessionRunner, AfterAHandOverOnlyTheStreamingConnectionsHandlesAreKept)
{
    SessionHarness h(0.1);
    // The old connection keeps sending handles of its session while it
    // drains; the successor's session, not that one, is resumed after a loss.
    h.server.set_scenario(json::parse(R"({"connections":[{"steps":[],"resumption_update_ms":50},
        {"steps":[],"resumption_update_ms":600000}]})"));
    h.start();
    ASSERT_TRUE(h.wait_for(
        [&] { return h.server.records().size() == 1 && h.server.records()[0].audio_chunks > 3; }, 8000));
    h.server.go_away_all(QStringLiteral("10s"));
    ASSERT_TRUE(
        h.wait_for([&] { return h.server.connection_count() == 2 && h.server.records()[0].closed; }, 5000));
    ASSERT_GT(h.server.records()[0].issued_handles.size(), 3u); // sent while it drained
    ASSERT_FALSE(h.server.records()[1].issued_handles.empty());
    h.server.close_all(1011, QStringLiteral("The service is currently unavailable."));
    ASSERT_TRUE(h.wait_for([&] { return h.server.connection_count() >= 3 && h.server.records()[2].setup; }));
    const auto& issued = h.server.records()[1].issued_handles;
    EXPECT_NE(std::find(issued.begin(), issued.end(), h.server.records()[2].resume_handle), issued.end())
        << h.server.records()[2].resume_handle.toStdString();
    EXPECT_EQ(h.server.records()[2].session, h.server.records()[1].session);
}

// A hand-over to a model that answers 3 s behind the audio: the old
// connection is told its audio ended and drains until a turn begun after
// that has completed (not the end of the sentence it was saying, nor after
// a quiet shorter than the lag), so none of its captions is lost; the
// successor's captions wait only for that answer, not for the cap, and come
// after it. A service that would end the old connection when its session
// is resumed (kick_on_resume) cuts nothing: the successor starts its own.
TEST(SessionRunner, AHandOverKeepsEveryWordOfALaggingModelAndHoldsTheSuccessorOnlyForIt)
{
    struct Case {
        const char* name;
        const char* old_steps; // with the goAway
        const char* after_end; // its answer for the last audio, LAG_MS after audioStreamEnd
        const char* extra; // scenario options
        QStringList old_words;
    };
    const char* sentence = R"([{"after_ms":300,"transcript":" p1"},{"after_ms":0,"go_away":"10s"},
        {"after_ms":100,"transcript":" p2","turn_complete":true}])";
    const char* answer = R"([{"after_ms":0,"transcript":" last1"},{"after_ms":50,"transcript":" last2"},
        {"after_ms":50,"turn_complete":true}])";
    const QStringList words{
        QStringLiteral(" p1"), QStringLiteral(" p2"), QStringLiteral(" last1"), QStringLiteral(" last2")};
    const Case cases[] = {
        {"a sentence under way at the switch ends just after it", sentence, answer, "{}", words},
        {"3 s of silence after the switch, then the answer", R"([{"after_ms":300,"go_away":"10s"}])", answer,
            "{}", words.mid(2)},
        {"nothing more to say: a turn with no words", R"([{"after_ms":300,"go_away":"10s"}])",
            R"([{"after_ms":100,"turn_complete":true}])", "{}", {}},
        {"a service that ends the old connection when its session is resumed", sentence, answer,
            R"({"kick_on_resume":true})", words},
    };
    constexpr int LAG_MS = 300; // 3 s at this time scale
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(0.1); // quiet 500 ms, cap 1.5 s
        json scenario = json::parse(c.extra);
        scenario["connections"] = json::array({
            {{"steps", json::parse(c.old_steps)}, {"translation_lag_ms", LAG_MS},
                {"after_stream_end", json::parse(c.after_end)}},
            {{"steps", json::parse(R"([{"after_ms":50,"transcript":" new1"},
                {"after_ms":400,"transcript":" new2","turn_complete":true}])")}},
        });
        h.server.set_scenario(scenario);
        qint64 successor_spoke_at = -1;
        QObject::connect(&h.server, &FakeLiveServer::transcript_sent, &h.server, [&](int index) {
            if (index == 1 && successor_spoke_at < 0)
                successor_spoke_at = h.clock.elapsed();
        });
        h.start();
        const auto shown = [&](const QString& word) {
            std::lock_guard lock(h.mutex);
            return h.transcripts.contains(word);
        };
        ASSERT_TRUE(h.wait_for([&] { return successor_spoke_at >= 0; }, 10000))
            << h.texts().join(u'\n').toStdString();
        ASSERT_TRUE(h.wait_for([&] { return shown(QStringLiteral(" new1")); }, 3000));
        const qint64 held_ms = h.clock.elapsed() - successor_spoke_at;
        ASSERT_TRUE(h.wait_for([&] { return shown(QStringLiteral(" new2")); }, 3000));
        int old_shown = 0;
        {
            std::lock_guard lock(h.mutex);
            const QStringList expected
                = c.old_words + QStringList{QStringLiteral(" new1"), QStringLiteral(" new2")};
            EXPECT_EQ(h.transcripts.join(u'|').toStdString(), expected.join(u'|').toStdString());
            for (const QString& word : c.old_words)
                old_shown += h.transcripts.contains(word) ? 1 : 0;
        }
        const auto& old_one = h.server.records()[0];
        EXPECT_TRUE(old_one.audio_stream_ended);
        EXPECT_EQ(old_one.audio_after_stream_end, 0);
        EXPECT_FALSE(old_one.kicked);
        EXPECT_TRUE(h.server.records()[1].resume_handle.isEmpty());
        // Held for about the old one's lag: its answer came LAG_MS after the
        // switch and took 100 ms; never until the quiet or the cap.
        EXPECT_LT(held_ms, LAG_MS + 250);
        ASSERT_TRUE(h.wait_for([&] { return h.server.records()[0].closed; }, 3000));
        EXPECT_EQ(h.server.records()[0].client_close_code, 1000);
        EXPECT_EQ(h.count(OK), 1) << h.texts().join(u'\n').toStdString();
        std::printf("hand-over, model 3 s behind (%s): old connection's captions %d of %d shown, the "
                    "successor's held %.2f s (scaled)\n",
            c.name, old_shown, int(c.old_words.size()), double(held_ms) / 100.0);
        h.stop();
        ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 3000));
    }
}

// Once a drain has shown how long the model takes to answer after the audio
// ends (1 s here), a later drain that hears nothing is closed after that and
// a margin (2.5 s), not after the 5 s that a model not yet measured is given.
TEST(SessionRunner, TheQuietThatEndsADrainFollowsTheModelsMeasuredLag)
{
    SessionHarness h(0.1);
    h.server.set_scenario(json::parse(R"({"connections":[
        {"steps":[{"after_ms":300,"go_away":"10s"}],"translation_lag_ms":100,
         "after_stream_end":[{"after_ms":0,"transcript":" a","turn_complete":true}]},
        {"steps":[{"after_ms":600,"go_away":"10s"}]},
        {"steps":[]}]})"));
    qint64 third_set_up = -1;
    QObject::connect(&h.server, &FakeLiveServer::setup_received, &h.server, [&](int index) {
        if (index == 2)
            third_set_up = h.clock.elapsed();
    });
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return third_set_up >= 0; }, 10000)) << h.texts().join(u'\n').toStdString();
    ASSERT_TRUE(h.wait_for([&] { return h.server.records()[1].closed; }, 2000));
    const qint64 drained_ms = h.clock.elapsed() - third_set_up;
    EXPECT_EQ(h.server.records()[1].client_close_code, 1000);
    EXPECT_GE(drained_ms, 230);
    EXPECT_LT(drained_ms, 420);
    std::printf(
        "model answered 1 s after its audio ended: the next silent drain closed after %.2f s (scaled)\n",
        double(drained_ms) / 100.0);
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 3000));
}

TEST(SessionRunner, EachLanguageHasItsOwnConnectionAndARefusedOneLeavesTheOthersCaptioning)
{
    SessionHarness h;
    ASSERT_TRUE(SessionHarness::default_input()) << "needs the PulseAudio rig";
    const json script = json::parse(R"({"connections":
        [{"steps": [{"after_ms": 100, "transcript": " Good day", "turn_complete": true},
            {"after_ms": 0, "send": {"usageMetadata": {"totalTokenCount": 40}}},
            {"after_ms": 0, "send": {"usageMetadata": {"totalTokenCount": 70}}}]}]})");
    json refusing = script;
    refusing["tag_language"] = true;
    refusing["refuse_languages"] = {"uk"};
    h.server.set_scenario(refusing);
    h.start_languages(QStringLiteral("Auto-detect"),
        {QStringLiteral("German"), QStringLiteral("Spanish"), QStringLiteral("Ukrainian")});
    auto captions = [&h](int lane) {
        std::lock_guard lock(h.mutex);
        return lane == 0 ? h.transcripts : h.lane_transcripts[lane];
    };
    // The two the service takes caption, each in its own language.
    ASSERT_TRUE(h.wait_for([&] { return !captions(0).isEmpty() && !captions(1).isEmpty(); }));
    EXPECT_EQ(captions(0).front(), QStringLiteral(" de:Good de:day"));
    EXPECT_EQ(captions(1).front(), QStringLiteral(" es:Good es:day"));
    // The refused one is named (red until another language is live, then
    // amber), asked again after the long wait, and the run is not green
    // while it fails.
    const QString refused
        = QStringLiteral("Ukrainian: Refused by the service: 1007 Request contains an invalid "
                         "argument. — retrying in 60 s");
    ASSERT_TRUE(h.wait_for([&] {
        return h.count(QStringLiteral("[ERROR]") + refused) + h.count(QStringLiteral("[STATUS]") + refused)
            >= 1;
    })) << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(h.count(OK), 0);
    EXPECT_TRUE(captions(2).isEmpty());
    for (const QString& text : h.texts())
        EXPECT_FALSE(text.contains(u"German") || text.contains(u"Spanish")) << text.toStdString();

    // Once the service takes it too, every language is live: green, once.
    json taking = script;
    taking["tag_language"] = true;
    h.server.set_scenario(taking);
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1 && !captions(2).isEmpty(); }, 8000))
        << h.texts().join(u'\n').toStdString();
    EXPECT_EQ(captions(2).front(), QStringLiteral(" uk:Good uk:day"));
    // What each language used: the newest running total of each of its connections.
    ASSERT_TRUE(h.wait_for([&] { return h.usage.per_language().back().second == 70; }));
    const auto usage = h.usage.per_language();
    EXPECT_EQ(usage.front(), std::make_pair(QStringLiteral("German"), 70LL));
    EXPECT_EQ(usage.at(1), std::make_pair(QStringLiteral("Spanish"), 70LL));
    EXPECT_EQ(h.usage.summary(),
        QStringLiteral("Tokens reported by the service this run: German 70 · Spanish 70 · Ukrainian 70"));
    // Every language had the audio of the one input.
    std::map<std::string, int> chunks;
    ASSERT_TRUE(h.wait_for([&] {
        chunks.clear();
        for (const auto& record : h.server.records()) {
            if (record.setup)
                chunks[(*record.setup)["generationConfig"]["translationConfig"]["targetLanguageCode"]]
                    += record.audio_chunks;
        }
        return chunks["de"] > 5 && chunks["es"] > 5 && chunks["uk"] > 5;
    }));
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    EXPECT_FALSE(h.ready.load());
}

TEST(SessionRunner, ALanguagesTroubleIsNamedAndAmberWhileAnotherLanguageIsLive)
{
    const QString es = QStringLiteral("Spanish");
    const QString lost = QStringLiteral("Receive: 1011 Deadline expired");
    struct Case {
        UiMessage said;
        bool several;
        bool others_live;
        UiMessage shown;
    };
    const Case cases[] = {
        // One language: as it always was.
        {ui_message::Error{lost}, false, false, ui_message::Error{lost}},
        {ui_message::Status{STATUS_RECONNECTING}, false, false, ui_message::Status{STATUS_RECONNECTING}},
        // Several: named; red only when no other language captions.
        {ui_message::Error{lost}, true, false, ui_message::Error{es + QStringLiteral(": ") + lost}},
        {ui_message::Error{lost}, true, true, ui_message::Status{es + QStringLiteral(": ") + lost}},
        {ui_message::Status{STATUS_RECONNECTING}, true, true,
            ui_message::Status{es + QStringLiteral(": ") + STATUS_RECONNECTING}},
        {ui_message::Ready{}, true, true, ui_message::Ready{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lane_message(c.said, es, c.several, c.others_live), c.shown);
}

namespace {

// The link states posted for `lane`, in order: "connecting", "live", …
QStringList links_of(const SessionHarness& h, int lane)
{
    const QString prefix = QStringLiteral("[LINK %1]").arg(lane);
    QStringList states;
    for (const QString& text : h.with_links) {
        if (text.startsWith(prefix))
            states << text.mid(prefix.size());
    }
    return states;
}

} // namespace

// One language, whose statuses do not name it: the typed state tells a lost
// connection from the rest, in order with the words that say it.
TEST(SessionRunner, ALanesLinkStateFollowsItsConnectionInOrderWithTheStatuses)
{
    SessionHarness h(0.1);
    h.start();
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 1; }, 10000)) << h.texts().join(u'\n').toStdString();
    h.server.close_all(1011, QStringLiteral("cut"));
    ASSERT_TRUE(h.wait_for([&] { return h.count(OK) == 2; }, 10000)) << h.texts().join(u'\n').toStdString();
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }, 1000));
    h.drain(); // what it posted on its way out
    QStringList seen;
    for (const QString& text : h.with_links) {
        if (text.startsWith(u"[LINK") || text == OK || text.startsWith(LOST))
            seen << text;
    }
    EXPECT_EQ(seen,
        QStringList({QStringLiteral("[LINK 0]connecting"), QStringLiteral("[LINK 0]live"), OK,
            QStringLiteral("[LINK 0]reconnecting"), LOST + QStringLiteral(" (cut)"),
            QStringLiteral("[LINK 0]live"), OK, QStringLiteral("[LINK 0]off")}));
}

// Each lane's state is its own, under its index in the run's languages, and
// posted only when it changes: a language the service keeps refusing is
// reconnecting once, however often it is refused.
TEST(SessionRunner, EachLaneHasItsOwnLinkStatePostedOnChange)
{
    SessionHarness h(0.02); // the wait after a refusal: 1.2 s
    h.server.set_scenario(json::parse(R"({"refuse_languages":["es"],"connections":[{"steps":[]}]})"));
    h.start_languages(QStringLiteral("Auto-detect"), {QStringLiteral("German"), QStringLiteral("Spanish")});
    const QString refused = QStringLiteral("Spanish: Refused by the service");
    ASSERT_TRUE(h.wait_for(
        [&] {
            return links_of(h, 0).contains(QStringLiteral("live")) && h.texts().filter(refused).size() >= 2;
        },
        8000))
        << h.texts().join(u'\n').toStdString();
    h.stop();
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    h.drain();
    EXPECT_EQ(links_of(h, 0), QStringLiteral("connecting live off").split(u' '));
    EXPECT_EQ(links_of(h, 1), QStringLiteral("connecting reconnecting off").split(u' '));
}

// A run without its key ends every lane failed, and failed is where they
// stay: the run's end does not turn them off.
TEST(SessionRunner, AMissingKeyEndsEveryLaneFailed)
{
    SessionHarness h;
    h.credential.reset();
    h.start_languages(QStringLiteral("Auto-detect"), {QStringLiteral("German"), QStringLiteral("Spanish")});
    ASSERT_TRUE(h.wait_for([&] { return h.count(QStringLiteral("[ERROR]No key")) == 1; }));
    ASSERT_TRUE(h.wait_for([&] { return h.controller->live_threads() == 0; }));
    h.drain();
    EXPECT_EQ(h.with_links,
        QStringList({QStringLiteral("[LINK 0]failed"), QStringLiteral("[ERROR]No key"),
            QStringLiteral("[LINK 1]failed")}));
}
