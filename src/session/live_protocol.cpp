#include "session/live_protocol.h"

#include "base/bounded_json.h"
#include "base/clear_text_rule.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace live {
namespace {

using nlohmann::json;

const json* field(const json& object, const char* camel, const char* snake)
{
    if (!object.is_object())
        return nullptr;
    if (auto it = object.find(camel); it != object.end() && !it->is_null())
        return &*it;
    if (auto it = object.find(snake); it != object.end() && !it->is_null())
        return &*it;
    return nullptr;
}

bool flag(const json& object, const char* camel, const char* snake)
{
    const json* value = field(object, camel, snake);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

QString text_of(const json& value)
{
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

// An int64 as proto3 JSON writes it: a number or a decimal string.
long long count_of(const json* value)
{
    if (value == nullptr)
        return -1;
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_string()) {
        bool ok = false;
        const long long n = text_of(*value).toLongLong(&ok);
        return ok ? n : -1;
    }
    return -1;
}

tl::expected<std::vector<InlinePart>, QString> parts_of(const json& model_turn)
{
    std::vector<InlinePart> result;
    const json* parts = field(model_turn, "parts", "parts");
    if (parts == nullptr || !parts->is_array())
        return result;
    for (const json& part : *parts) {
        const json* inline_data = field(part, "inlineData", "inline_data");
        if (inline_data == nullptr)
            continue;
        const json* data = field(*inline_data, "data", "data");
        const json* mime = field(*inline_data, "mimeType", "mime_type");
        InlinePart out;
        if (data != nullptr && data->is_string()) {
            const std::string& b64 = data->get_ref<const std::string&>();
            auto decoded
                = QByteArray::fromBase64Encoding(QByteArray::fromRawData(b64.data(), qsizetype(b64.size())),
                    QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return tl::unexpected(QStringLiteral("Invalid audio data in server message"));
            out.data = std::move(*decoded);
        }
        if (mime != nullptr)
            out.mime_type = text_of(*mime);
        result.push_back(std::move(out));
    }
    return result;
}

} // namespace

bool is_ephemeral_token(const QString& credential)
{
    return credential.startsWith(EPHEMERAL_TOKEN_PREFIX);
}

QUrl endpoint(const QString& credential, const std::optional<QString>& base_url)
{
    const bool token = is_ephemeral_token(credential);
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(DEFAULT_HOST);
    if (base_url) {
        const QUrl base(base_url->trimmed());
        // The key travels in the handshake: never in clear text off this computer.
        if (credential_may_travel_to(base, QLatin1StringView("wss"), QLatin1StringView("ws"))) {
            url.setScheme(base.scheme().toLower());
            url.setHost(base.host());
            url.setPort(base.port());
        }
    }
    url.setPath(QStringLiteral("/ws/google.ai.generativelanguage.%1.GenerativeService.%2")
                    .arg(token ? QStringLiteral("v1alpha") : QStringLiteral("v1beta"),
                        token ? QStringLiteral("BidiGenerateContentConstrained")
                              : QStringLiteral("BidiGenerateContent")));
    return url;
}

QNetworkRequest handshake_request(const QString& credential, const std::optional<QString>& base_url)
{
    // TLS peer verification stays at Qt's default (on); nothing here relaxes it.
    QNetworkRequest request(endpoint(credential, base_url));
    if (is_ephemeral_token(credential))
        request.setRawHeader("Authorization", "Token " + credential.toUtf8());
    else
        request.setRawHeader("x-goog-api-key", credential.toUtf8());
    return request;
}

QByteArray encode_setup(const SessionConfig& config, const Resumption& resumption, const QString& model_id)
{
    json modalities = json::array();
    for (const QString& m : config.response_modalities)
        modalities.push_back(m.toStdString());
    json generation = json::object();
    generation["responseModalities"] = modalities;
    if (config.speech_language_code)
        generation["speechConfig"] = {{"languageCode", config.speech_language_code->toStdString()}};
    generation["translationConfig"] = {{"targetLanguageCode", config.target_language_code.toStdString()}};

    json setup = json::object();
    setup["model"] = "models/" + model_id.toStdString();
    setup["generationConfig"] = generation;
    // None at all rather than an empty one: a setup without it is the one for
    // a service that refuses it.
    if (!config.system_instruction.isEmpty())
        setup["systemInstruction"] = {
            {"parts", json::array({{{"text", config.system_instruction.toStdString()}}})}, {"role", "user"}};
    if (config.input_audio_transcription)
        setup["inputAudioTranscription"] = json::object();
    if (config.output_audio_transcription)
        setup["outputAudioTranscription"] = json::object();
    setup["realtimeInputConfig"] = {{"automaticActivityDetection",
        {{"endOfSpeechSensitivity",
             config.end_of_speech_sensitivity == EndSensitivity::Low ? "END_SENSITIVITY_LOW"
                                                                     : "END_SENSITIVITY_HIGH"},
            {"silenceDurationMs", config.silence_duration_ms}}}};
    if (resumption.wanted) {
        setup["sessionResumption"] = resumption.handle.isEmpty()
            ? json::object()
            : json{{"handle", resumption.handle.toStdString()}};
        setup["contextWindowCompression"] = {{"slidingWindow", json::object()}};
    }
    const std::string text = json{{"setup", setup}}.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray encode_audio_stream_end()
{
    return QByteArrayLiteral(R"({"realtimeInput":{"audioStreamEnd":true}})");
}

QByteArray encode_audio(QByteArrayView pcm)
{
    // Built by hand: this runs 15 times a second and the shape is fixed.
    QByteArray out;
    out.reserve(pcm.size() * 4 / 3 + 96);
    out.append(R"({"realtimeInput":{"audio":{"data":")");
    out.append(QByteArray::fromRawData(pcm.data(), pcm.size()).toBase64());
    out.append(R"(","mimeType":")");
    out.append(AUDIO_MIME_TYPE.toLatin1());
    out.append(R"("}}})");
    return out;
}

tl::expected<ServerMessage, QString> decode_server_message(QByteArrayView frame)
{
    json message = parse_bounded_json<json>(frame.data(), frame.data() + frame.size());
    if (message.is_discarded() || !message.is_object())
        return tl::unexpected(QStringLiteral("Malformed server message"));

    ServerMessage result;
    result.setup_complete = field(message, "setupComplete", "setup_complete") != nullptr;
    if (const json* go_away = field(message, "goAway", "go_away")) {
        const json* left = field(*go_away, "timeLeft", "time_left");
        result.go_away_time_left = left != nullptr ? text_of(*left) : QString();
    }
    if (const json* update = field(message, "sessionResumptionUpdate", "session_resumption_update")) {
        ResumptionUpdate out;
        out.resumable = flag(*update, "resumable", "resumable");
        if (const json* handle = field(*update, "newHandle", "new_handle"))
            out.new_handle = text_of(*handle);
        result.resumption_update = out;
    }
    if (const json* usage = field(message, "usageMetadata", "usage_metadata"); usage && usage->is_object()) {
        result.usage = Usage{count_of(field(*usage, "promptTokenCount", "prompt_token_count")),
            count_of(field(*usage, "responseTokenCount", "response_token_count")),
            count_of(field(*usage, "totalTokenCount", "total_token_count"))};
    }
    const json* content = field(message, "serverContent", "server_content");
    if (content == nullptr || !content->is_object() || content->empty())
        return result;

    ServerContent out;
    out.interrupted = flag(*content, "interrupted", "interrupted");
    if (const json* turn = field(*content, "modelTurn", "model_turn")) {
        auto parts = parts_of(*turn);
        if (!parts)
            return tl::unexpected(parts.error());
        out.parts = std::move(*parts);
    }
    if (const json* transcription = field(*content, "outputTranscription", "output_transcription")) {
        if (const json* text = field(*transcription, "text", "text"))
            out.output_text = text_of(*text);
    }
    out.turn_complete = flag(*content, "turnComplete", "turn_complete");
    out.generation_complete = flag(*content, "generationComplete", "generation_complete");
    result.server_content = std::move(out);
    return result;
}

std::optional<double> duration_seconds(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.endsWith(u's'))
        return std::nullopt;
    const QString number = trimmed.chopped(1);
    // Digits and one dot only: no signs, exponents, "inf" or "nan".
    if (number.isEmpty() || number.count(u'.') > 1 || std::any_of(number.begin(), number.end(), [](QChar c) {
            return c != u'.' && (c < u'0' || c > u'9');
        }))
        return std::nullopt;
    bool ok = false;
    const double seconds = number.toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

int speech_rate(const QString& mime_type)
{
    const qsizetype at = mime_type.indexOf(QLatin1StringView("rate="));
    if (at < 0)
        return DEFAULT_SPEECH_RATE;
    QString value = mime_type.mid(at + 5);
    if (const qsizetype semicolon = value.indexOf(u';'); semicolon >= 0)
        value.truncate(semicolon);
    value = value.trimmed();
    bool ok = !value.isEmpty();
    for (const QChar c : value)
        ok = ok && c >= u'0' && c <= u'9';
    const int rate = ok ? value.toInt(&ok) : 0;
    return ok && rate > 0 ? rate : DEFAULT_SPEECH_RATE;
}

} // namespace live
