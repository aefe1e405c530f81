#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The part of obs-websocket 5's protocol the stream captions speak: Hello,
// Identify (with its SHA-256 challenge), Identified, and SendStreamCaption
// requests and their responses. Pure functions over bytes; any thread.
// Reading never throws: a text that is not one of these messages comes back
// as `obs::Unknown`.
namespace obs {

inline constexpr int RPC_VERSION = 1;
inline constexpr int DEFAULT_PORT = 4455;
// Close codes and request status codes the output tells apart.
inline constexpr int CLOSE_AUTHENTICATION_FAILED = 4009;
inline constexpr int CLOSE_UNSUPPORTED_RPC_VERSION = 4010;
inline constexpr int STATUS_SUCCESS = 100;
inline constexpr int STATUS_OUTPUT_NOT_RUNNING = 501;

struct Challenge {
    QString challenge;
    QString salt;
    bool operator==(const Challenge&) const = default;
};

// op 0: the server's greeting; a challenge when it wants a password.
struct Hello {
    int rpc_version = 0;
    std::optional<Challenge> authentication;
    bool operator==(const Hello&) const = default;
};
// op 2: the client may send requests.
struct Identified {
    int rpc_version = 0;
    bool operator==(const Identified&) const = default;
};
// op 7: the answer to a request.
struct RequestResponse {
    QString request_type;
    QString request_id;
    bool result = false;
    int code = 0;
    QString comment; // optional in the protocol; empty when absent
    bool operator==(const RequestResponse&) const = default;
};
// Anything else (an event, a batch, a text that is no message): why, for the log.
struct Unknown {
    QString reason;
    bool operator==(const Unknown&) const = default;
};
using ServerMessage = std::variant<Hello, Identified, RequestResponse, Unknown>;

ServerMessage read_server_message(const QByteArray& text);

// base64(sha256(base64(sha256(password + salt)) + challenge)).
QString authentication_string(const QString& password, const Challenge& challenge);

// op 1, asking for no events; with the authentication string when the Hello
// asked for one.
QByteArray identify(const std::optional<QString>& authentication);
// op 6 SendStreamCaption; an empty text blanks the captions.
QByteArray send_stream_caption(const QString& request_id, const QString& caption_text);

// The client side as a server reads it (the fake peer, the fuzzer).
struct Identify {
    int rpc_version = 0;
    std::optional<QString> authentication;
    bool operator==(const Identify&) const = default;
};
struct Request {
    QString request_type;
    QString request_id;
    std::optional<QString> caption_text; // requestData.captionText when a string
    bool operator==(const Request&) const = default;
};
using ClientMessage = std::variant<Identify, Request, Unknown>;

ClientMessage read_client_message(const QByteArray& text);
QByteArray hello(const std::optional<Challenge>& authentication);
QByteArray identified();
QByteArray request_response(const RequestResponse& response);

} // namespace obs
