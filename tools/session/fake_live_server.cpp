#include "fake_live_server.h"

#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>

using nlohmann::json;

namespace {

const json* field(const json& object, const char* camel, const char* snake)
{
    if (!object.is_object())
        return nullptr;
    if (auto it = object.find(camel); it != object.end())
        return &*it;
    if (auto it = object.find(snake); it != object.end())
        return &*it;
    return nullptr;
}

QByteArray to_bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A tone that stands in for translated speech: 16-bit mono PCM.
QByteArray speech_pcm(int ms, int rate)
{
    const int frames = rate * ms / 1000;
    QByteArray pcm(frames * 2, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = qint16(3000.0 * std::sin(2.0 * M_PI * 220.0 * i / rate));
    return pcm;
}

double rms_level(const QByteArray& pcm)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(n)) / 32768.0;
}

} // namespace

struct FakeLiveServer::Conn {
    int id = 0;
    QWebSocket* socket = nullptr; // owned (deleteLater on disconnect)
    QPointer<QTcpSocket> tcp; // the socket under it, for bytes that are no valid frame
    json script;
    bool setup_done = false;
    bool closed = false;
    // Respond-to-speech state.
    bool heard = false;
    double silence_ms = 0.0;
    std::size_t next_sentence = 0;
};

FakeLiveServer::FakeLiveServer(json scenario, QObject* parent)
    : QObject(parent)
    , server_(QStringLiteral("fake-live-server"), QWebSocketServer::NonSecureMode)
{
    set_scenario(std::move(scenario));
    connect(&server_, &QWebSocketServer::newConnection, this, &FakeLiveServer::on_new_connection);
    // Small server messages must not wait for the client's delayed ACK.
    connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            accepted_[socket->peerPort()] = socket;
            server_.handleConnection(socket);
        }
    });
}

FakeLiveServer::~FakeLiveServer()
{
    for (auto& [id, c] : conns_) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            delete c->socket;
        }
    }
    tcp_.close();
    server_.close();
}

quint16 FakeLiveServer::listen(quint16 port)
{
    if (!tcp_.listen(QHostAddress::LocalHost, port))
        return 0;
    return tcp_.serverPort();
}

quint16 FakeLiveServer::port() const
{
    return tcp_.serverPort();
}

QString FakeLiveServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

void FakeLiveServer::set_scenario(json scenario)
{
    scenario_ = scenario.is_object() ? std::move(scenario) : json::object();
    if (auto it = scenario_.find("api_key"); it != scenario_.end() && it->is_string())
        api_key_ = QString::fromStdString(it->get<std::string>());
}

void FakeLiveServer::set_api_key(const QString& key)
{
    api_key_ = key;
}

json FakeLiveServer::script_for(int index) const
{
    const auto it = scenario_.find("connections");
    if (it == scenario_.end() || !it->is_array() || it->empty())
        return json{{"mode", "script"}};
    return (*it)[std::min<std::size_t>(std::size_t(index), it->size() - 1)];
}

FakeLiveServer::Conn* FakeLiveServer::find(int id)
{
    const auto it = conns_.find(id);
    return it == conns_.end() || it->second->closed ? nullptr : it->second.get();
}

void FakeLiveServer::on_new_connection()
{
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        const int id = int(records_.size());
        Record record;
        const QUrl url = socket->requestUrl();
        record.path = url.path();
        // Qt's server reads a request target "//ws/…" (as Google's SDKs send
        // it) as the authority "ws" plus the rest, so "/ws" is gone from the
        // path it reports; put it back.
        if (record.path.startsWith(QStringLiteral("/google.ai.")))
            record.path = QStringLiteral("//ws") + record.path;
        record.query = url.query();
        const QNetworkRequest request = socket->request();
        record.api_key_header = request.rawHeader("x-goog-api-key");
        record.authorization_header = request.rawHeader("Authorization");

        // The credential may come in a header or, as Google's JS SDK sends it, in the query.
        QString credential = QString::fromUtf8(record.api_key_header);
        if (record.authorization_header.startsWith("Token "))
            credential = QString::fromUtf8(record.authorization_header.mid(6));
        const QUrlQuery query(url);
        if (credential.isEmpty())
            credential = query.queryItemValue(QStringLiteral("key"));
        if (credential.isEmpty())
            credential = query.queryItemValue(QStringLiteral("access_token"));
        record.credential_ok = !credential.isEmpty() && (api_key_.isEmpty() || credential == api_key_);
        records_.push_back(record);

        auto conn = std::make_unique<Conn>();
        conn->id = id;
        conn->socket = socket;
        if (const auto it = accepted_.find(socket->peerPort()); it != accepted_.end()) {
            conn->tcp = it->second;
            accepted_.erase(it);
        }
        conn->script = script_for(id);
        Conn& c = *conn;
        conns_[id] = std::move(conn);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            if (Conn* c = find(id))
                on_text(*c, text.toUtf8());
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& bytes) {
            if (Conn* c = find(id))
                on_text(*c, bytes);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            const auto it = conns_.find(id);
            if (it == conns_.end())
                return;
            it->second->closed = true;
            records_[std::size_t(id)].closed = true;
            it->second->socket->deleteLater();
            it->second->socket = nullptr;
        });
        emit client_connected(id);

        const std::string mode = c.script.value("mode", "script");
        if (mode == "refuse") {
            socket->abort();
            continue;
        }
        // Paths as the SDKs send them, with or without a doubled slash.
        QString path = record.path;
        while (path.startsWith(QStringLiteral("//")))
            path.remove(0, 1);
        const bool key_path = path
            == QStringLiteral(
                "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
        const bool token_path = path
            == QStringLiteral(
                "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained");
        if (!key_path && !token_path)
            close_conn(c, 1008, QStringLiteral("Method not found."));
    }
}

void FakeLiveServer::on_text(Conn& c, const QByteArray& text)
{
    Record& record = records_[std::size_t(c.id)];
    ++record.messages;
    const json message = json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        close_conn(c, 1007, QStringLiteral("Invalid JSON payload received."));
        return;
    }
    if (!c.setup_done) {
        const json* setup = field(message, "setup", "setup");
        if (setup == nullptr) {
            close_conn(c, 1007, QStringLiteral("Request contains an invalid argument."));
            return;
        }
        record.setup = *setup;
        emit setup_received(c.id);
        on_setup(c, *setup);
        return;
    }
    const json* input = field(message, "realtimeInput", "realtime_input");
    if (input == nullptr)
        return;
    const json* audio = field(*input, "audio", "audio");
    if (audio == nullptr)
        return;
    const json* data = field(*audio, "data", "data");
    if (data == nullptr || !data->is_string())
        return;
    const QByteArray pcm = QByteArray::fromBase64(to_bytes(data->get<std::string>()));
    ++record.audio_chunks;
    record.audio_bytes += pcm.size();
    if (pcm.count('\0') == pcm.size())
        ++record.silent_chunks;
    else
        ++record.nonsilent_chunks;
    emit audio_received(c.id);
    on_audio(c, pcm);
}

void FakeLiveServer::on_setup(Conn& c, const json& setup)
{
    if (!records_[std::size_t(c.id)].credential_ok) {
        close_conn(c, 1007, BAD_KEY_REASON);
        return;
    }
    const json* model = field(setup, "model", "model");
    if (model == nullptr || !model->is_string() || model->get<std::string>() != MODEL) {
        const QString name = model != nullptr && model->is_string()
            ? QString::fromStdString(model->get<std::string>())
            : QStringLiteral("models/");
        close_conn(c, 1008,
            name
                + QStringLiteral(" is not found for API version v1beta, or is not supported for "
                                 "bidiGenerateContent."));
        return;
    }
    const json* generation = field(setup, "generationConfig", "generation_config");
    const json* translation
        = generation ? field(*generation, "translationConfig", "translation_config") : nullptr;
    const json* target
        = translation ? field(*translation, "targetLanguageCode", "target_language_code") : nullptr;
    if (target == nullptr || !target->is_string() || target->get<std::string>().empty()) {
        close_conn(c, 1007, QStringLiteral("Request contains an invalid argument."));
        return;
    }
    c.setup_done = true;
    const std::string mode = c.script.value("mode", "script");
    if (mode == "silent")
        return;
    // The real service answers pretty-printed.
    send(c, json{{"setupComplete", json::object()}}, false, true);
    if (auto it = c.script.find("steps"); it != c.script.end() && it->is_array())
        run_steps(c.id, *it, 0);
}

void FakeLiveServer::run_steps(int conn_id, const json& steps, std::size_t index)
{
    if (index >= steps.size())
        return;
    const json& step = steps[index];
    const int after = step.value("after_ms", 0);
    QTimer::singleShot(after, this, [this, conn_id, steps, index] {
        Conn* c = find(conn_id);
        if (c == nullptr)
            return;
        run_step(*c, steps[index]);
        run_steps(conn_id, steps, index + 1);
    });
}

void FakeLiveServer::run_step(Conn& c, const json& step)
{
    const bool binary = step.value("binary", false);
    const bool pretty = step.value("pretty", false);
    if (auto it = step.find("send"); it != step.end()) {
        send(c, *it, binary, pretty);
        return;
    }
    if (auto it = step.find("raw"); it != step.end() && it->is_string()) {
        const QByteArray raw = to_bytes(it->get<std::string>());
        binary ? c.socket->sendBinaryMessage(raw) : c.socket->sendTextMessage(QString::fromUtf8(raw));
        return;
    }
    if (auto it = step.find("oversized_bytes"); it != step.end()) {
        const std::string filler(std::size_t(it->get<long long>()), 'a');
        send(c, json{{"serverContent", {{"outputTranscription", {{"text", filler}}}}}}, binary, false);
        return;
    }
    if (step.value("cut_mid_message", false) && c.tcp) {
        // The first 40 bytes of a 4000-byte text frame, then the end of the
        // TCP stream: the connection breaks inside a message.
        const QByteArray payload = QByteArrayLiteral(R"({"serverContent": {"outputTranscription":)");
        QByteArray frame;
        frame.append(char(0x81)).append(char(126)).append(char(4000 >> 8)).append(char(4000 & 0xff));
        frame.append(payload.left(40));
        c.tcp->write(frame);
        c.tcp->disconnectFromHost(); // after the bytes are out
        return;
    }
    if (auto it = step.find("go_away"); it != step.end()) {
        send(c, json{{"goAway", {{"timeLeft", it->is_string() ? it->get<std::string>() : "0s"}}}}, binary,
            pretty);
        close_conn(c, 1011, DEADLINE_REASON);
        return;
    }
    if (auto it = step.find("close"); it != step.end()) {
        close_conn(c, it->get<int>(), QString::fromStdString(step.value("reason", "")));
        return;
    }
    // Server content, fields bundled into one message as given.
    json content = json::object();
    if (step.value("interrupted", false))
        content["interrupted"] = true;
    if (auto it = step.find("speech_ms"); it != step.end()) {
        const int rate = step.value("rate", 24000);
        const QByteArray pcm = speech_pcm(it->get<int>(), rate);
        content["modelTurn"] = {{"parts",
            json::array({{{"inlineData",
                {{"mimeType", "audio/pcm;rate=" + std::to_string(rate)},
                    {"data", pcm.toBase64().toStdString()}}}}})}};
    }
    if (auto it = step.find("transcript"); it != step.end())
        content["outputTranscription"] = {{"text", *it}};
    if (step.value("turn_complete", false))
        content["turnComplete"] = true;
    if (!content.empty())
        send(c, json{{"serverContent", content}}, binary, pretty);
}

void FakeLiveServer::on_audio(Conn& c, const QByteArray& pcm)
{
    if (c.script.value("mode", "script") != "respond_to_speech")
        return;
    const double threshold = c.script.value("energy_level", 0.02);
    const double needed_ms = c.script.value("silence_ms", 700.0);
    const double chunk_ms = double(pcm.size()) / 2.0 / 16.0;
    if (rms_level(pcm) >= threshold) {
        c.heard = true;
        c.silence_ms = 0.0;
        return;
    }
    if (!c.heard)
        return;
    c.silence_ms += chunk_ms;
    if (c.silence_ms >= needed_ms) {
        c.heard = false;
        c.silence_ms = 0.0;
        reply_sentence(c);
    }
}

void FakeLiveServer::reply_sentence(Conn& c)
{
    const auto it = c.script.find("sentences");
    if (it == c.script.end() || !it->is_array() || it->empty())
        return;
    const json sentence = (*it)[c.next_sentence++ % it->size()];
    json steps = json::array();
    const int gap = c.script.value("fragment_gap_ms", 80);
    for (const auto& fragment : sentence.value("fragments", json::array()))
        steps.push_back({{"after_ms", gap}, {"transcript", fragment}});
    if (sentence.contains("speech_ms"))
        steps.push_back({{"after_ms", gap}, {"speech_ms", sentence["speech_ms"]}});
    steps.push_back({{"after_ms", gap}, {"turn_complete", true}});
    run_steps(c.id, steps, 0);
}

void FakeLiveServer::send(Conn& c, const json& message, bool binary, bool pretty)
{
    if (c.socket == nullptr)
        return;
    const QByteArray bytes = to_bytes(pretty ? message.dump(2) : message.dump());
    // Before it goes out: a receiver on loopback may show it before this
    // process would have stamped it after the send.
    if (message.contains("serverContent") && message["serverContent"].contains("outputTranscription"))
        emit transcript_sent(c.id);
    if (binary)
        c.socket->sendBinaryMessage(bytes);
    else
        c.socket->sendTextMessage(QString::fromUtf8(bytes));
    c.socket->flush();
}

void FakeLiveServer::close_conn(Conn& c, int code, const QString& reason)
{
    if (c.socket == nullptr)
        return;
    records_[std::size_t(c.id)].close_code = code;
    c.socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeLiveServer::send_to_all(const QByteArray& text, bool binary)
{
    for (auto& [id, c] : conns_) {
        if (c->closed || c->socket == nullptr)
            continue;
        binary ? c->socket->sendBinaryMessage(text) : c->socket->sendTextMessage(QString::fromUtf8(text));
        c->socket->flush();
        emit transcript_sent(id);
    }
}

void FakeLiveServer::close_all(int code, const QString& reason)
{
    for (auto& [id, c] : conns_) {
        if (!c->closed)
            close_conn(*c, code, reason);
    }
}
