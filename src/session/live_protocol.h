#pragma once

#include "session/session_config.h"

#include <tl/expected.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// The Gemini Live API's wire format, as pure functions: the endpoint, the
// request that carries the credential, the setup and audio messages, and the
// server messages the program reads. No sockets here.
namespace live {

inline const QString DEFAULT_HOST = QStringLiteral("generativelanguage.googleapis.com");
// Credentials with this prefix are ephemeral tokens.
inline const QString EPHEMERAL_TOKEN_PREFIX = QStringLiteral("auth_tokens/");
inline const QString AUDIO_MIME_TYPE = QStringLiteral("audio/pcm;rate=16000");
inline constexpr int DEFAULT_SPEECH_RATE = 24000;

bool is_ephemeral_token(const QString& credential);

// The endpoint for a credential. `base_url` (the hidden setting `live_api_url`,
// e.g. "ws://127.0.0.1:8765") replaces scheme, host and port when it names a
// wss host, or a ws host on this computer; the path always follows the
// credential. The credential is never part of the URL.
QUrl endpoint(const QString& credential, const std::optional<QString>& base_url);

// The upgrade request: the endpoint plus the credential in a header
// ("x-goog-api-key", or "Authorization: Token …" for an ephemeral token).
QNetworkRequest handshake_request(const QString& credential, const std::optional<QString>& base_url);

// Whether a setup asks for resumable sessions, and the session it resumes.
struct Resumption {
    bool wanted = false;
    QString handle; // empty: a new session
};

// The first client message, compact camelCase JSON. A setup that wants
// resumption also asks for a sliding context window: a resumable session
// outlives the service's limit on one session's audio.
QByteArray encode_setup(
    const SessionConfig& config, const Resumption& resumption = {}, const QString& model_id = MODEL_ID);

// One chunk of 16 kHz PCM as a realtime input message.
QByteArray encode_audio(QByteArrayView pcm);
// The end of the audio stream: the service finishes its turn.
QByteArray encode_audio_stream_end();

struct InlinePart {
    QByteArray data; // decoded PCM
    QString mime_type; // empty when absent
};

struct ServerContent {
    bool interrupted = false;
    std::vector<InlinePart> parts; // model turn parts with inline data, in order
    std::optional<QString> output_text; // output transcription text, when present
    bool turn_complete = false;
    bool generation_complete = false;
};

struct ResumptionUpdate {
    QString new_handle; // empty when not resumable
    bool resumable = false;
};

// Tokens as the service counts them; -1 where it said nothing.
struct Usage {
    long long prompt_tokens = -1;
    long long response_tokens = -1;
    long long total_tokens = -1;
};

struct ServerMessage {
    bool setup_complete = false;
    std::optional<ServerContent> server_content; // absent or empty content is absent
    std::optional<QString> go_away_time_left;
    std::optional<ResumptionUpdate> resumption_update;
    std::optional<Usage> usage;
};

// A protobuf duration as the service writes it ("10s", "59.5s"); nothing for
// anything else.
std::optional<double> duration_seconds(const QString& text);

// One server frame (text or binary, UTF-8 JSON, pretty-printed or not).
// camelCase and snake_case keys are read; unknown keys are ignored. Fails on
// anything that is not a JSON object or on broken fields the program reads.
tl::expected<ServerMessage, QString> decode_server_message(QByteArrayView frame);

// The sample rate a speech part's MIME type names ("…;rate=16000"), else 24000.
int speech_rate(const QString& mime_type);

} // namespace live
