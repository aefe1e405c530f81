#pragma once

#include <tl/expected.hpp>

#include <QString>

#include <optional>

// Secrets (the Gemini API key, the hosted relay's credential, the show-control
// token, OBS's WebSocket password) live in the operating system's keychain, never in the settings file.
// Every function blocks until the keychain answers (it runs a local event
// loop). In the application they run on the one KeychainThread
// (secrets/keychain_thread.h): the keychain backend hangs when called from
// several threads in turn. Values are never logged.
namespace secrets {

inline const QString SERVICE = QStringLiteral("Devidaz Azod");
inline const QString GEMINI_API_KEY = QStringLiteral("gemini-api-key");
inline const QString RELAY_CREDENTIAL = QStringLiteral("caption-relay-credential");
// The bearer token of the show-control API (secrets/control_token.h).
inline const QString CONTROL_TOKEN = QStringLiteral("control-api-token");
// A YouTube live stream's caption ingestion URL: its cid lets anyone caption the stream.
inline const QString YOUTUBE_CAPTIONS_URL = QStringLiteral("youtube-caption-ingestion-url");
inline const QString SELF_RELAY_TOKEN = QStringLiteral("self-hosted-relay-token");
// The password of OBS's WebSocket server, for the stream captions.
inline const QString OBS_WEBSOCKET_PASSWORD = QStringLiteral("obs-websocket-password");

struct ReadResult {
    std::optional<QString> value; // absent when not stored or on failure
    bool keychain_unavailable = false;
    QString error; // the keychain's reason when it failed (never the secret)
};

ReadResult read_secret(const QString& key);
// The keychain's reason on failure.
tl::expected<void, QString> write_secret(const QString& key, const QString& value);
tl::expected<void, QString> delete_secret(const QString& key);

} // namespace secrets
