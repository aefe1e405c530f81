#include "fake_obs_server.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QWebSocket>

#include <chrono>

using json = nlohmann::json;

namespace {

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString random_base64()
{
    QByteArray bytes(32, '\0');
    for (char& b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(bytes.toBase64());
}

QString expected_authentication(const QString& password, const QString& salt, const QString& challenge)
{
    const QByteArray secret
        = QCryptographicHash::hash((password + salt).toUtf8(), QCryptographicHash::Sha256).toBase64();
    return QString::fromLatin1(
        QCryptographicHash::hash(secret + challenge.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

QString text_of(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

void send(QWebSocket* socket, const json& message)
{
    socket->sendTextMessage(QString::fromStdString(message.dump()));
}

json response(const json& d, bool ok, int code, const char* comment = nullptr)
{
    json status = {{"result", ok}, {"code", code}};
    if (comment)
        status["comment"] = comment;
    return {{"op", 7},
        {"d",
            {{"requestType", d.value("requestType", "")}, {"requestId", d.value("requestId", "")},
                {"requestStatus", status}}}};
}

} // namespace

FakeObsServer::FakeObsServer(std::optional<QString> password, QObject* parent)
    : QObject(parent)
    , server_(QStringLiteral("fake obs-websocket"), QWebSocketServer::NonSecureMode)
    , password_(std::move(password))
{
    connect(&server_, &QWebSocketServer::newConnection, this, &FakeObsServer::on_new_connection);
}

FakeObsServer::~FakeObsServer()
{
    stop();
}

quint16 FakeObsServer::listen(quint16 port)
{
    if (!server_.listen(QHostAddress::LocalHost, port ? port : port_))
        return 0;
    port_ = server_.serverPort();
    return port_;
}

void FakeObsServer::stop()
{
    server_.close();
    auto conns = std::exchange(conns_, {});
    for (auto& [id, conn] : conns) {
        conn.socket->disconnect(this);
        conn.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("OBS quits"));
        conn.socket->deleteLater();
    }
}

void FakeObsServer::on_new_connection()
{
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        const int id = ++next_conn_;
        Conn& conn = conns_[id];
        conn.id = id;
        conn.socket = socket;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            if (const auto found = conns_.find(id); found != conns_.end())
                on_text(found->second, text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            if (const auto found = conns_.find(id); found != conns_.end()) {
                found->second.socket->deleteLater();
                conns_.erase(found);
                tell("closed", Caption{{}, now_ns(), id, false});
            }
        });
        json d = {{"obsWebSocketVersion", "5.5.2"}, {"rpcVersion", 1}};
        if (password_) {
            conn.asked_password = true;
            conn.challenge = random_base64();
            conn.salt = random_base64();
            d["authentication"]
                = {{"challenge", conn.challenge.toStdString()}, {"salt", conn.salt.toStdString()}};
        }
        send(socket, {{"op", 0}, {"d", d}});
    }
}

void FakeObsServer::on_text(Conn& conn, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const json message = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_number_integer()
        || !message.contains("d") || !message["d"].is_object()) {
        conn.socket->close(QWebSocketProtocol::CloseCode(4002), QStringLiteral("MessageDecodeError"));
        return;
    }
    const int op = message["op"].get<int>();
    const json& d = message["d"];
    if (op == 1) {
        if (conn.identified || !d.contains("rpcVersion") || d["rpcVersion"] != 1) {
            conn.socket->close(QWebSocketProtocol::CloseCode(4010), QStringLiteral("UnsupportedRpcVersion"));
            return;
        }
        if (conn.asked_password) {
            const bool given = d.contains("authentication") && d["authentication"].is_string();
            if (!given
                || text_of(d["authentication"])
                    != expected_authentication(password_.value_or(QString()), conn.salt, conn.challenge)) {
                ++refused_;
                tell("refused", Caption{{}, now_ns(), conn.id, false});
                conn.socket->close(
                    QWebSocketProtocol::CloseCode(4009), QStringLiteral("Authentication failed."));
                return;
            }
        }
        conn.identified = true;
        ++identified_;
        tell("identified", Caption{{}, now_ns(), conn.id, false});
        send(conn.socket, {{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
        return;
    }
    if (op != 6) {
        conn.socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("UnknownOpCode"));
        return;
    }
    if (!conn.identified) {
        conn.socket->close(QWebSocketProtocol::CloseCode(4007), QStringLiteral("NotIdentified"));
        return;
    }
    if (d.value("requestType", "") != "SendStreamCaption") {
        send(conn.socket, response(d, false, 204, "Your request type is not valid."));
        return;
    }
    const auto data = d.find("requestData");
    if (data == d.end() || !data->is_object() || !data->contains("captionText")
        || !(*data)["captionText"].is_string()) {
        send(conn.socket, response(d, false, 300, "Your request is missing the captionText field."));
        return;
    }
    const Caption caption{text_of((*data)["captionText"]), now_ns(), conn.id, streaming_};
    captions_.push_back(caption);
    tell("caption", caption);
    if (streaming_)
        send(conn.socket, response(d, true, 100));
    else
        send(conn.socket, response(d, false, 501, "Streaming is not active."));
}

void FakeObsServer::tell(const char* event, const Caption& caption)
{
    if (observer_)
        observer_(event, caption);
}
