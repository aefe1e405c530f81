#include "base/bounded_json.h"
#include "session/audio_gate.h"
#include "session/chunk_preparation.h"
#include "session/content_dispatch.h"
#include "session/language_table.h"
#include "session/live_protocol.h"
#include "session/session_config.h"
#include "session/session_lane.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QStringList>

using nlohmann::json;

namespace {

json setup_of(const SessionConfig& config)
{
    const QByteArray bytes = live::encode_setup(config);
    return json::parse(bytes.begin(), bytes.end())["setup"];
}

std::string str(const QString& s)
{
    return s.toStdString();
}

} // namespace

TEST(LanguageTable, HasTheSeventyEightRowsInSortedOrder)
{
    ASSERT_EQ(LANGUAGE_TABLE.size(), 78u);
    EXPECT_EQ(LANGUAGES, LANGUAGES_SORTED);
    EXPECT_EQ(LANGUAGES.front(), QStringLiteral("Afrikaans"));
    EXPECT_EQ(LANGUAGES.back(), QStringLiteral("Zulu"));
    EXPECT_EQ(LANGUAGE_CODES.value(QStringLiteral("Chinese (Traditional)")), QStringLiteral("zh-Hant"));
    EXPECT_EQ(SPEECH_CODES.value(QStringLiteral("Chinese (Traditional)")), QStringLiteral("cmn-TW"));
    EXPECT_EQ(SPEECH_CODES.value(QStringLiteral("Arabic")), QStringLiteral("ar-XA"));
    EXPECT_EQ(LANGUAGE_CODES.value(QStringLiteral("Portuguese (Portugal)")), QStringLiteral("pt-PT"));
    EXPECT_FALSE(LANGUAGES.contains(AUTO_DETECT));
}

struct SetupCase {
    const char* source;
    const char* target;
    std::optional<const char*> rules;
    const char* translation_code;
    std::optional<const char*> speech_code;
    std::string instruction;
};

TEST(SessionSetup, BuildsTheConfigurationAndItsCamelCaseJson)
{
    const std::string defaults = str(DEFAULT_RULES);
    const std::vector<SetupCase> cases = {
        {"Auto-detect", "Icelandic", std::nullopt, "is", "is-IS", defaults},
        {"", "Norwegian", std::nullopt, "no", "nb-NO", defaults},
        {"Auto-detect", "Portuguese", "Be brief.", "pt", "pt-BR", "Be brief."},
        {"Auto-detect", "Klingon", std::nullopt, "is", std::nullopt, defaults},
        {"Swedish", "English", std::nullopt, "en", "en-US",
            "The speaker is speaking Swedish. Translate their Swedish speech to English. " + defaults},
        {"Auto-detect", "German", "", "de", "de-DE", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        Config config;
        if (c.rules)
            config.set("rules", *c.rules);
        const SessionConfig built
            = build_session_config(QString::fromUtf8(c.source), QString::fromUtf8(c.target), config);
        const json setup = setup_of(built);
        EXPECT_EQ(setup["model"], "models/gemini-3.5-live-translate-preview");
        EXPECT_EQ(setup["generationConfig"]["responseModalities"], json::array({"AUDIO"}));
        EXPECT_EQ(setup["generationConfig"]["translationConfig"]["targetLanguageCode"], c.translation_code);
        if (c.speech_code)
            EXPECT_EQ(setup["generationConfig"]["speechConfig"]["languageCode"], *c.speech_code);
        else
            EXPECT_FALSE(setup["generationConfig"].contains("speechConfig"));
        EXPECT_EQ(setup["systemInstruction"]["parts"][0]["text"], c.instruction);
        EXPECT_EQ(setup["inputAudioTranscription"], json::object());
        EXPECT_EQ(setup["outputAudioTranscription"], json::object());
        const json& vad = setup["realtimeInputConfig"]["automaticActivityDetection"];
        EXPECT_EQ(vad["silenceDurationMs"], 800);
        EXPECT_EQ(vad["endOfSpeechSensitivity"], "END_SENSITIVITY_LOW");
    }
}

TEST(SessionSetup, ConvertsVadSilence)
{
    struct Case {
        std::optional<Json> value;
        int ms;
        const char* sensitivity;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 800, "END_SENSITIVITY_LOW"},
        {Json(100), 200, "END_SENSITIVITY_HIGH"},
        {Json(499), 499, "END_SENSITIVITY_HIGH"},
        {Json(500), 500, "END_SENSITIVITY_LOW"},
        {Json(9000), 5000, "END_SENSITIVITY_LOW"},
        {Json("1200"), 1200, "END_SENSITIVITY_LOW"},
        {Json(" 300 "), 300, "END_SENSITIVITY_HIGH"},
        {Json("12 00"), 800, "END_SENSITIVITY_LOW"},
        {Json("750.9"), 800, "END_SENSITIVITY_LOW"},
        {Json(nullptr), 800, "END_SENSITIVITY_LOW"},
        {Json(750.9), 750, "END_SENSITIVITY_LOW"},
        {Json(-750.9), 200, "END_SENSITIVITY_HIGH"},
        {Json(true), 800, "END_SENSITIVITY_LOW"},
        {Json("99999999999999999999"), 5000, "END_SENSITIVITY_LOW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value->dump() : std::string("absent"));
        Config config;
        if (c.value)
            config.set("vad_silence_ms", *c.value);
        const json vad = setup_of(build_session_config(AUTO_DETECT, QStringLiteral("German"),
            config))["realtimeInputConfig"]["automaticActivityDetection"];
        EXPECT_EQ(vad["silenceDurationMs"], c.ms);
        EXPECT_EQ(vad["endOfSpeechSensitivity"], c.sensitivity);
    }
}

TEST(LiveEndpoint, KeepsTheCredentialInAHeader)
{
    const QString key = QStringLiteral("AIzaSECRET");
    const QNetworkRequest key_request = live::handshake_request(key, std::nullopt);
    EXPECT_EQ(key_request.url().toString(),
        QStringLiteral("wss://generativelanguage.googleapis.com/ws/"
                       "google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent"));
    EXPECT_EQ(key_request.rawHeader("x-goog-api-key"), QByteArray("AIzaSECRET"));
    EXPECT_FALSE(key_request.hasRawHeader("Authorization"));

    const QString token = QStringLiteral("auth_tokens/abc123");
    const QNetworkRequest token_request
        = live::handshake_request(token, QStringLiteral("ws://127.0.0.1:4321"));
    EXPECT_EQ(token_request.url().toString(),
        QStringLiteral("ws://127.0.0.1:4321/ws/google.ai.generativelanguage.v1alpha.GenerativeService."
                       "BidiGenerateContentConstrained"));
    EXPECT_EQ(token_request.rawHeader("Authorization"), QByteArray("Token auth_tokens/abc123"));
    EXPECT_FALSE(token_request.hasRawHeader("x-goog-api-key"));

    for (const auto& request : {key_request, token_request}) {
        EXPECT_FALSE(request.url().toString().contains(QStringLiteral("SECRET")));
        EXPECT_FALSE(request.url().toString().contains(QStringLiteral("abc123")));
        EXPECT_FALSE(request.url().hasQuery());
    }
    // A base that is no ws/wss address, or sends the key in clear text off
    // this computer, leaves the service's own.
    for (const char* bad : {"", "http://example.org", "not a url", "ws://", "ws://proxy.example:8765",
             "WS://192.168.1.20:8765", "ws://[2001:db8::1]:80"}) {
        EXPECT_EQ(live::endpoint(key, QString::fromUtf8(bad)).host(), live::DEFAULT_HOST) << bad;
    }
    for (const char* local : {"ws://localhost:8765", "ws://127.0.0.1:8765", "ws://[::1]:8765"})
        EXPECT_EQ(live::endpoint(key, QString::fromUtf8(local)).scheme(), QStringLiteral("ws")) << local;
    EXPECT_EQ(live::endpoint(key, QStringLiteral("wss://proxy.example:9443/ignored/path")).toString(),
        QStringLiteral("wss://proxy.example:9443/ws/google.ai.generativelanguage.v1beta.GenerativeService."
                       "BidiGenerateContent"));
}

TEST(LiveProtocol, EncodesAudioAsRealtimeInput)
{
    const QByteArray pcm("\x00\x01\x02\x03", 4);
    const QByteArray frame = live::encode_audio(pcm);
    const json message = json::parse(frame.begin(), frame.end());
    EXPECT_EQ(message,
        json::parse(R"({"realtimeInput":{"audio":{"data":"AAECAw==","mimeType":"audio/pcm;rate=16000"}}})"));
}

TEST(LiveProtocol, RefusesMessagesNestedBeyondTheLimit)
{
    const auto nested = [](int levels) {
        return QByteArray(R"({"serverContent": {"x": )") + QByteArray(levels, '[') + QByteArray(levels, ']')
            + "}}";
    };
    EXPECT_TRUE(live::decode_server_message(nested(MAX_JSON_DEPTH - 2)));
    EXPECT_FALSE(live::decode_server_message(nested(MAX_JSON_DEPTH)));
    EXPECT_FALSE(live::decode_server_message(nested(100000)));
}

TEST(LiveProtocol, DecodesServerMessages)
{
    {
        const auto m = live::decode_server_message("{\n  \"setupComplete\": {}\n}\n");
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->setup_complete);
        EXPECT_FALSE(m->server_content);
    }
    {
        const auto m = live::decode_server_message(
            R"({"serverContent":{"interrupted":true,"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AAE="}},{"text":"x"}]},"outputTranscription":{"text":" Hello","finished":false},"turnComplete":true,"futureField":1},"usageMetadata":{}})");
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->server_content);
        EXPECT_TRUE(m->server_content->interrupted);
        ASSERT_EQ(m->server_content->parts.size(), 1u);
        EXPECT_EQ(m->server_content->parts[0].data, QByteArray("\x00\x01", 2));
        EXPECT_EQ(m->server_content->parts[0].mime_type, QStringLiteral("audio/pcm;rate=24000"));
        EXPECT_EQ(m->server_content->output_text, QStringLiteral(" Hello"));
        EXPECT_TRUE(m->server_content->turn_complete);
    }
    {
        const auto m = live::decode_server_message(
            R"({"server_content":{"output_transcription":{"text":"hej"},"turn_complete":true,"model_turn":{"parts":[{"inline_data":{"mime_type":"audio/pcm","data":""}}]}}})");
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->server_content);
        EXPECT_EQ(m->server_content->output_text, QStringLiteral("hej"));
        EXPECT_TRUE(m->server_content->turn_complete);
        ASSERT_EQ(m->server_content->parts.size(), 1u);
        EXPECT_TRUE(m->server_content->parts[0].data.isEmpty());
    }
    {
        const auto m = live::decode_server_message(R"({"goAway":{"timeLeft":"50s"}})");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->go_away_time_left, QStringLiteral("50s"));
        EXPECT_FALSE(m->server_content);
    }
    {
        const auto m = live::decode_server_message(R"({"serverContent":{}})");
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->server_content);
    }
    for (const char* bad : {"{not json", "[1,2]", "42", "",
             R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"@@@"}}]}}})"}) {
        EXPECT_FALSE(live::decode_server_message(bad)) << bad;
    }
}

// Resumption, usage and the end of a generation, as the service writes them
// (int64 counts may come as strings), and the durations of a goAway.
TEST(LiveProtocol, DecodesResumptionUsageAndDurations)
{
    {
        const auto m = live::decode_server_message(
            R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true,"lastConsumedClientMessageIndex":"7"}})");
        ASSERT_TRUE(m && m->resumption_update);
        EXPECT_EQ(m->resumption_update->new_handle, QStringLiteral("h-1"));
        EXPECT_TRUE(m->resumption_update->resumable);
    }
    {
        const auto m = live::decode_server_message(R"({"session_resumption_update":{"resumable":false}})");
        ASSERT_TRUE(m && m->resumption_update);
        EXPECT_TRUE(m->resumption_update->new_handle.isEmpty());
        EXPECT_FALSE(m->resumption_update->resumable);
    }
    {
        const auto m = live::decode_server_message(
            R"({"usageMetadata":{"promptTokenCount":"123456789012","responseTokenCount":40,"totalTokenCount":"x"},"serverContent":{"generationComplete":true}})");
        ASSERT_TRUE(m && m->usage && m->server_content);
        EXPECT_EQ(m->usage->prompt_tokens, 123456789012LL);
        EXPECT_EQ(m->usage->response_tokens, 40);
        EXPECT_EQ(m->usage->total_tokens, -1);
        EXPECT_TRUE(m->server_content->generation_complete);
    }
    const std::vector<std::pair<const char*, std::optional<double>>> durations
        = {{"10s", 10.0}, {"59.5s", 59.5}, {" 0s ", 0.0}, {"1.000000001s", 1.000000001}, {"s", std::nullopt},
            {"10", std::nullopt}, {"-1s", std::nullopt}, {"1e3s", std::nullopt}, {"infs", std::nullopt},
            {"1.2.3s", std::nullopt}, {"", std::nullopt}};
    for (const auto& [text, seconds] : durations)
        EXPECT_EQ(live::duration_seconds(QString::fromUtf8(text)), seconds) << text;
}

TEST(LiveProtocol, ASetupThatWantsResumptionAlsoAsksForASlidingWindow)
{
    const SessionConfig config
        = build_session_config(QStringLiteral("English"), QStringLiteral("German"), Config());
    for (const QString& handle : {QString(), QStringLiteral("h-9")}) {
        const QByteArray bytes = live::encode_setup(config, {true, handle});
        const json setup = json::parse(bytes.begin(), bytes.end())["setup"];
        EXPECT_EQ(setup["sessionResumption"], (handle.isEmpty() ? json::object() : json{{"handle", "h-9"}}));
        EXPECT_EQ(setup["contextWindowCompression"], (json{{"slidingWindow", json::object()}}));
    }
    const json plain = setup_of(config);
    EXPECT_FALSE(plain.contains("sessionResumption"));
    EXPECT_FALSE(plain.contains("contextWindowCompression"));
}

TEST(LiveProtocol, ReadsTheSpeechRate)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"audio/pcm;rate=24000", 24000},
        {"audio/pcm;rate=16000", 16000},
        {"audio/pcm", 24000},
        {"", 24000},
        {"audio/pcm;rate=abc", 24000},
        {"audio/pcm;rate= 22050 ;x=1", 22050},
        {"audio/pcm;rate=16000;rate=8000", 16000},
        {"audio/pcm;rate=", 24000},
        {"audio/pcm;rate=0", 24000},
    };
    for (const auto& [mime, rate] : cases)
        EXPECT_EQ(live::speech_rate(QString::fromUtf8(mime)), rate) << mime;
}

TEST(AudioGate, HoldsOpenForSixTenthsAfterALoudChunk)
{
    struct Step {
        double now;
        double level;
        bool passes;
    };
    const std::vector<Step> steps = {
        {10.0, 0.05, false}, // closed since program start
        {10.1, 0.15, true}, // exactly at the threshold opens
        {10.5, 0.01, true},
        {10.699, 0.01, true},
        {10.7, 0.01, false}, // at the end of the hold
        {11.0, 0.9, true},
        {11.6, 0.0, false},
    };
    double until = 0.0;
    for (const auto& s : steps) {
        GateInput in;
        in.level = s.level;
        in.gate_on = true;
        in.threshold = 0.15;
        in.now = s.now;
        EXPECT_EQ(chunk_passes(in, until), s.passes) << s.now;
    }
    GateInput muted;
    muted.muted = true;
    muted.gate_on = true;
    muted.level = 1.0;
    muted.now = 20.0;
    EXPECT_FALSE(chunk_passes(muted, until));
    EXPECT_DOUBLE_EQ(until, 11.6); // muted chunks leave the gate alone
    GateInput off;
    off.level = 0.0;
    EXPECT_TRUE(chunk_passes(off, until));
}

TEST(AudioSender, MutedChunksAreZerosButTheMeterSeesTheInput)
{
    QByteArray loud(2048, '\0');
    for (int i = 0; i < 1024; ++i)
        reinterpret_cast<qint16*>(loud.data())[i] = qint16(i % 2 ? 8000 : -8000);
    Config config;
    std::atomic<double> until{0.0};
    const auto muted = prepare_chunk(loud, 1.0, true, config, 5.0, until);
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->pcm, QByteArray(2048, '\0'));
    EXPECT_GT(muted->level, 0.5);

    const auto open = prepare_chunk(loud, 1.0, false, config, 5.0, until);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->pcm, loud);

    config.set("noise_gate", true);
    config.set("gate_threshold", "loud");
    EXPECT_FALSE(prepare_chunk(loud, 1.0, false, config, 5.0, until));
    config.set("gate_threshold", 0.5);
    const QByteArray quiet(2048, '\x01');
    const auto gated = prepare_chunk(quiet, 1.0, false, config, 5.0, until);
    ASSERT_TRUE(gated);
    EXPECT_TRUE(gated->suppressed);
    EXPECT_EQ(gated->pcm, QByteArray(2048, '\0'));
}

TEST(ResponseReceiver, KeepsTheStepOrderOfOneMessage)
{
    QStringList events;
    SessionCallbacks callbacks;
    callbacks.on_interrupted = [&] { events << QStringLiteral("flush"); };
    callbacks.on_speech = [&](const QByteArray& pcm, int rate) {
        events << QStringLiteral("speech %1 %2").arg(pcm.size()).arg(rate);
    };
    callbacks.on_transcript = [&](const QString& text) { events << QStringLiteral("text") + text; };
    callbacks.on_turn_complete = [&] { events << QStringLiteral("turn"); };

    live::ServerContent content;
    content.turn_complete = true;
    content.output_text = QStringLiteral(" end.");
    content.parts = {{QByteArray(4, 'x'), QStringLiteral("audio/pcm;rate=16000")}, {QByteArray(), QString()},
        {QByteArray(2, 'y'), QString()}};
    content.interrupted = true;
    dispatch_server_content(content, callbacks);
    EXPECT_EQ(events,
        QStringList({QStringLiteral("flush"), QStringLiteral("speech 4 16000"),
            QStringLiteral("speech 2 24000"), QStringLiteral("text end."), QStringLiteral("turn")}));

    events.clear();
    live::ServerContent empty_text;
    empty_text.output_text = QString();
    dispatch_server_content(empty_text, callbacks);
    EXPECT_TRUE(events.isEmpty());
}

// What a connection's end says for the next attempt, from what the service
// and the socket said.
TEST(SessionProtocol, TheEndOfAConnectionIsReadForItsCause)
{
    struct Case {
        CloseInfo info;
        conn::Cause cause;
    };
    const Case cases[] = {
        {{1011,
             QStringLiteral("You exceeded your current quota, please check your plan and billing details."),
             {}},
            conn::Cause::Quota},
        {{1011, QStringLiteral("RESOURCE_EXHAUSTED: too many sessions"), {}}, conn::Cause::Quota},
        {{1006, {},
             QStringLiteral("QWebSocketPrivate::processHandshake: Unhandled http status code: 429 (Too Many "
                            "Requests).")},
            conn::Cause::Quota},
        {{1006, {}, QStringLiteral("Unhandled http status code: 503 (Service Unavailable).")},
            conn::Cause::Other},
        {{1007,
             QStringLiteral("Invalid JSON payload received. Unknown name \"systemInstruction\" at 'setup': "
                            "Cannot find field."),
             {}},
            conn::Cause::CustomSetup},
        {{1007, QStringLiteral("Invalid value at 'setup.generation_config.speech_config'"), {}},
            conn::Cause::CustomSetup},
        {{1007, QStringLiteral("API key not valid. Please pass a valid API key."), {}}, conn::Cause::Other},
        {{1011, QStringLiteral("Deadline expired before operation could complete."), {}}, conn::Cause::Other},
        {{1000, QStringLiteral("speechConfig"), {}}, conn::Cause::Other}, // only a refused setup names it
    };
    for (const Case& c : cases)
        EXPECT_EQ(close_cause(c.info), c.cause) << c.info.describe().toStdString();
}
