#include "outputs/obs_websocket_protocol.h"

#include "base/bounded_json.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace obs {
namespace {

using json = nlohmann::json;

constexpr int OP_HELLO = 0;
constexpr int OP_IDENTIFY = 1;
constexpr int OP_IDENTIFIED = 2;
constexpr int OP_REQUEST = 6;
constexpr int OP_REQUEST_RESPONSE = 7;
// Nothing the captions read nests deeper.
constexpr int MAX_DEPTH = 8;

json parse(const QByteArray& text)
{
    return parse_bounded_json<json>(text.constData(), text.constData() + text.size(), MAX_DEPTH);
}

QString qstring(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> string_at(const json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return qstring(found->get_ref<const std::string&>());
}

std::optional<int> int_at(const json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    const auto value = found->get<long long>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

const json* object_at(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// The op and its data, or why the text is no message.
struct Envelope {
    int op = -1;
    const json* d = nullptr;
    QString error;
};

Envelope envelope(const json& message)
{
    if (message.is_discarded())
        return {-1, nullptr, QStringLiteral("not JSON")};
    const std::optional<int> op = int_at(message, "op");
    const json* d = object_at(message, "d");
    if (!op || !d)
        return {-1, nullptr, QStringLiteral("no op and data")};
    return {*op, d, {}};
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QByteArray dump(const json& message)
{
    return QByteArray::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

QByteArray sha256_base64(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64();
}

} // namespace

ServerMessage read_server_message(const QByteArray& text)
{
    const json message = parse(text);
    const Envelope e = envelope(message);
    if (!e.d)
        return Unknown{e.error};
    const json& d = *e.d;
    switch (e.op) {
    case OP_HELLO: {
        const std::optional<int> rpc = int_at(d, "rpcVersion");
        if (!rpc)
            return Unknown{QStringLiteral("Hello without rpcVersion")};
        Hello hello{*rpc, std::nullopt};
        if (const json* auth = object_at(d, "authentication")) {
            const std::optional<QString> challenge = string_at(*auth, "challenge");
            const std::optional<QString> salt = string_at(*auth, "salt");
            if (!challenge || !salt)
                return Unknown{QStringLiteral("Hello with an incomplete authentication")};
            hello.authentication = Challenge{*challenge, *salt};
        }
        return hello;
    }
    case OP_IDENTIFIED: {
        const std::optional<int> rpc = int_at(d, "negotiatedRpcVersion");
        return Identified{rpc.value_or(RPC_VERSION)};
    }
    case OP_REQUEST_RESPONSE: {
        const std::optional<QString> type = string_at(d, "requestType");
        const std::optional<QString> id = string_at(d, "requestId");
        const json* status = object_at(d, "requestStatus");
        if (!type || !id || !status)
            return Unknown{QStringLiteral("RequestResponse without its type, id or status")};
        const auto result = status->find("result");
        const std::optional<int> code = int_at(*status, "code");
        if (result == status->end() || !result->is_boolean() || !code)
            return Unknown{QStringLiteral("RequestResponse with an unreadable status")};
        return RequestResponse{
            *type, *id, result->get<bool>(), *code, string_at(*status, "comment").value_or(QString())};
    }
    default:
        return Unknown{QStringLiteral("op %1").arg(e.op)};
    }
}

QString authentication_string(const QString& password, const Challenge& challenge)
{
    const QByteArray secret = sha256_base64((password + challenge.salt).toUtf8());
    return QString::fromLatin1(sha256_base64(secret + challenge.challenge.toUtf8()));
}

QByteArray identify(const std::optional<QString>& authentication)
{
    json d = {{"rpcVersion", RPC_VERSION}, {"eventSubscriptions", 0}};
    if (authentication)
        d["authentication"] = utf8(*authentication);
    return dump({{"op", OP_IDENTIFY}, {"d", d}});
}

QByteArray send_stream_caption(const QString& request_id, const QString& caption_text)
{
    return dump({{"op", OP_REQUEST},
        {"d",
            {{"requestType", "SendStreamCaption"}, {"requestId", utf8(request_id)},
                {"requestData", {{"captionText", utf8(caption_text)}}}}}});
}

ClientMessage read_client_message(const QByteArray& text)
{
    const json message = parse(text);
    const Envelope e = envelope(message);
    if (!e.d)
        return Unknown{e.error};
    const json& d = *e.d;
    switch (e.op) {
    case OP_IDENTIFY: {
        const std::optional<int> rpc = int_at(d, "rpcVersion");
        if (!rpc)
            return Unknown{QStringLiteral("Identify without rpcVersion")};
        return Identify{*rpc, string_at(d, "authentication")};
    }
    case OP_REQUEST: {
        const std::optional<QString> type = string_at(d, "requestType");
        const std::optional<QString> id = string_at(d, "requestId");
        if (!type || !id)
            return Unknown{QStringLiteral("Request without its type or id")};
        const json* data = object_at(d, "requestData");
        return Request{*type, *id, data ? string_at(*data, "captionText") : std::nullopt};
    }
    default:
        return Unknown{QStringLiteral("op %1").arg(e.op)};
    }
}

QByteArray hello(const std::optional<Challenge>& authentication)
{
    json d = {{"obsWebSocketVersion", "5.5.0"}, {"rpcVersion", RPC_VERSION}};
    if (authentication)
        d["authentication"]
            = {{"challenge", utf8(authentication->challenge)}, {"salt", utf8(authentication->salt)}};
    return dump({{"op", OP_HELLO}, {"d", d}});
}

QByteArray identified()
{
    return dump({{"op", OP_IDENTIFIED}, {"d", {{"negotiatedRpcVersion", RPC_VERSION}}}});
}

QByteArray request_response(const RequestResponse& response)
{
    json status = {{"result", response.result}, {"code", response.code}};
    if (!response.comment.isEmpty())
        status["comment"] = utf8(response.comment);
    return dump({{"op", OP_REQUEST_RESPONSE},
        {"d",
            {{"requestType", utf8(response.request_type)}, {"requestId", utf8(response.request_id)},
                {"requestStatus", status}}}});
}

} // namespace obs
