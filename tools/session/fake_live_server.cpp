#include "fake_live_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <span>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using nlohmann::json;

namespace {

// Looks a key up in both spellings, camel case first. The pointer leads into `object`, so it is
// valid only as long as that lives. A key holding JSON null still gives a pointer, which is why
// callers check the type as well.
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
// `ms` of a sine of `hz`: the voice of the fake's translation.
QByteArray speech_pcm(int ms, int rate, double hz)
{
    // 500 ms at 24000 Hz give 12000 frames, so 24000 bytes.
    const int frames = rate * ms / 1000;
    QByteArray pcm(frames * 2, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = qint16(3000.0 * std::sin(2.0 * M_PI * hz * i / rate));
    return pcm;
}

// A protobuf duration ("10s", "1.5s") in ms; nullopt when it is none.
std::optional<int> duration_ms(const std::string& text)
{
    // At least one character must stand before the "s", so a lone "s" is no duration.
    if (text.size() < 2 || text.back() != 's')
        return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromStdString(text.substr(0, text.size() - 1)).toDouble(&ok);
    // A negative time such as "-1s" is turned down too, so callers get zero or more.
    if (!ok || seconds < 0.0)
        return std::nullopt;
    return int(std::lround(seconds * 1000.0));
}

#ifdef Q_OS_UNIX
// Whether the peer of a TCP socket that nobody reads has gone (its FIN or
// RST came in): reading would tell, but a stalled socket must not be read.
bool peer_gone(int fd)
{
#ifdef TCP_INFO
    tcp_info info{};
    socklen_t size = sizeof info;
    // A failed query counts as gone, so the stall watch ends and closes the descriptor instead of
    // polling on.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return true;
    // After the peer's FIN the socket is in CLOSE_WAIT, after an RST it is closed; both differ
    // from ESTABLISHED.
    return info.tcpi_state != TCP_ESTABLISHED;
#else
    (void)fd;
    // Without TCP_INFO there is no way to tell, so a stalled connection is held until the server
    // object is destroyed.
    return false;
#endif
}
#endif

// Loudness as a share of full scale: 0 for silence, 1 for samples all at -32768. A constant level
// of 3277 gives about 0.1, well over the default energy_level of 0.02.
double rms_level(const QByteArray& pcm)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    // An empty chunk is silence; without this the mean below would divide by zero.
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
    int session = -1;
    std::string target_code; // the setup's targetLanguageCode
    std::unique_ptr<QTimer> resumption_timer;
    bool close_frame_seen = false; // the client's close frame came (its code is the socket's closeCode)
    // Stall mode: Qt's socket is gone and this duplicate of its descriptor
    // holds the TCP connection open, unread and unanswered.
    int stalled_fd = -1;
    std::unique_ptr<QTimer> stall_watch;
    // Translated coverage: the signal's stretches this connection took, on the
    // run's time line and on its language's, with their arrival; the first
    // `answered` of them a reply that went out has answered for.
    struct Taken {
        double arrival_s;
        std::optional<time_code::CoverageTracker::Span> all;
        std::optional<time_code::CoverageTracker::Span> language;
    };
    std::vector<Taken> taken;
    std::size_t answered = 0;
    std::unique_ptr<QTimer> answer_timer; // answer_every_ms
    // Respond-to-speech state.
    bool heard = false;
    double silence_ms = 0.0;
    std::size_t next_sentence = 0;
    bool generating = false; // between the start of a reply and its turnComplete
};

FakeLiveServer::FakeLiveServer(json scenario, QObject* parent)
    : QObject(parent)
    , server_(QStringLiteral("fake-live-server"), QWebSocketServer::NonSecureMode)
{
    set_scenario(std::move(scenario));
    clock_.start();
    connect(&server_, &QWebSocketServer::newConnection, this, &FakeLiveServer::on_new_connection);
    // Small server messages must not wait for the client's delayed ACK.
    connect(&tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* tls = qobject_cast<QSslSocket*>(socket);
            if (!tls_ || tls == nullptr) {
                take(socket);
                continue;
            }
            // The WebSocket server reads the upgrade once the TLS handshake
            // is done; a client that refuses the certificate just leaves.
            tls->setSslConfiguration(*tls_);
            auto* handshake = new QObject(tls); // its connections end with it
            connect(tls, &QSslSocket::encrypted, handshake, [this, tls, handshake] {
                delete handshake;
                take(tls);
            });
            connect(tls, &QAbstractSocket::disconnected, handshake, [tls] { tls->deleteLater(); });
            tls->startServerEncryption();
        }
    });
}

void FakeLiveServer::take(QTcpSocket* socket)
{
    const int status = script_for(int(records_.size())).value("upgrade_status", 0);
    if (status != 0) {
        refuse_upgrade(socket, status);
        return;
    }
    if (auto* delaying = dynamic_cast<PongDelaySocket*>(socket))
        delaying->set_pong_delay_ms(pong_delay_ms(int(records_.size())));
    accepted_[socket->peerPort()] = socket;
    server_.handleConnection(socket);
}

std::optional<FakeLiveServer::TlsIdentity> FakeLiveServer::make_tls_identity(
    const QString& dir, QString* error)
{
    const QString cert_file = QDir(dir).filePath(QStringLiteral("fake-live-cert.pem"));
    const QString key_file = QDir(dir).filePath(QStringLiteral("fake-live-key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key_file,
            QStringLiteral("-out"), cert_file});
    const auto fail = [error](const QString& why) -> std::optional<TlsIdentity> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0)
        return fail(QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll()));
    QFile cert(cert_file);
    QFile key(key_file);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read what openssl wrote"));
    TlsIdentity identity{QSslCertificate(&cert, QSsl::Pem), QSslKey(&key, QSsl::Ec, QSsl::Pem)};
    if (identity.certificate.isNull() || identity.key.isNull())
        return fail(QStringLiteral("cannot load what openssl wrote"));
    return identity;
}

void FakeLiveServer::use_tls(const TlsIdentity& identity)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(identity.certificate);
    conf.setPrivateKey(identity.key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    tls_ = conf;
}

FakeLiveServer::~FakeLiveServer()
{
    for (auto& [id, c] : conns_) {
        if (c->socket) {
            // Handlers are cut first: abort() raises disconnected, and our handler would null the
            // pointer that is deleted next.
            c->socket->disconnect(this);
            c->socket->abort();
            delete c->socket;
        }
#ifdef Q_OS_UNIX
        // After a stall this duplicate belongs to us alone, so no Qt object would close it.
        if (c->stalled_fd >= 0)
            ::close(c->stalled_fd);
#endif
    }
    tcp_.close();
    server_.close();
}

// Returns the port really in use, which matters for port 0, where the system picks one. A result
// of 0 means that listening failed.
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
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? u"wss" : u"ws").arg(port());
}

void FakeLiveServer::set_scenario(json scenario)
{
    // Anything but an object becomes an empty scenario. Existing connections keep the script they
    // were given, but setting() falls back to the new scenario for them at once.
    scenario_ = scenario.is_object() ? std::move(scenario) : json::object();
    // A scenario without a string api_key leaves the earlier key in force.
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
    // The last entry serves all further connections: with two entries, connections 0, 1, 2 and 3
    // get entries 0, 1, 1 and 1.
    return (*it)[std::min<std::size_t>(std::size_t(index), it->size() - 1)];
}

// Gives null for an unknown or closed connection. A stalled one is still found until its peer
// leaves, so senders have to check for a stall themselves.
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
        // A close frame from the client moves the socket to its closing
        // state before the end; a connection that just breaks goes without.
        connect(socket, &QWebSocket::stateChanged, this, [this, id](QAbstractSocket::SocketState state) {
            if (const auto it = conns_.find(id); it != conns_.end() && state == QAbstractSocket::ClosingState)
                it->second->close_frame_seen = true;
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            const auto it = conns_.find(id);
            if (it == conns_.end())
                return;
            it->second->closed = true;
            it->second->resumption_timer.reset();
            it->second->answer_timer.reset();
            Record& record = records_[std::size_t(id)];
            record.closed = true;
            if (record.close_code == 0 && it->second->close_frame_seen)
                record.client_close_code = int(it->second->socket->closeCode());
            it->second->socket->deleteLater();
            it->second->socket = nullptr;
        });
        emit client_connected(id);

        if (const auto it = c.script.find("stall_after_ms"); it != c.script.end() && it->is_number()) {
            QTimer::singleShot(std::max(0, it->get<int>()), this, [this, id] {
                if (Conn* c = find(id))
                    stall(*c);
            });
        }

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

void FakeLiveServer::refuse_upgrade(QTcpSocket* socket, int status)
{
    // The connection counts, so that the scripts after it stay in order.
    const int id = int(records_.size());
    Record record;
    record.upgrade_status = status;
    record.closed = true;
    records_.push_back(record);
    emit client_connected(id);
    socket->setParent(this);
    auto answer = [socket, status] {
        if (!socket->peek(64 * 1024).contains("\r\n\r\n"))
            return; // the request is not all in yet
        socket->readAll();
        const QByteArray text = status == 429 ? QByteArrayLiteral("Too Many Requests")
            : status == 403                   ? QByteArrayLiteral("Forbidden")
            : status == 503                   ? QByteArrayLiteral("Service Unavailable")
                                              : QByteArrayLiteral("Error");
        const QByteArray body = R"({"error": {"code": )" + QByteArray::number(status) + R"(, "status": ")"
            + (status == 429 ? QByteArrayLiteral("RESOURCE_EXHAUSTED") : text) + R"("}})";
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + text
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, this, answer);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    answer();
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
    if (const json* end = field(*input, "audioStreamEnd", "audio_stream_end"); end && end->is_boolean()) {
        if (end->get<bool>() && !std::exchange(record.audio_stream_ended, true)) {
            if (const auto it = c.script.find("after_stream_end"); it != c.script.end() && it->is_array()) {
                // Its last server content answers for all audio before the end.
                json steps = *it;
                for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
                    if (step->is_object()
                        && (step->contains("transcript") || step->contains("turn_complete")
                            || step->contains("speech_ms"))) {
                        (*step)["answers_chunks"] = c.taken.size();
                        break;
                    }
                }
                run_steps_lagged(c, steps);
            }
            answer_stream_end(c);
        }
        return;
    }
    const json* audio = field(*input, "audio", "audio");
    if (audio == nullptr)
        return;
    const json* data = field(*audio, "data", "data");
    if (data == nullptr || !data->is_string())
        return;
    const QByteArray pcm = QByteArray::fromBase64(to_bytes(data->get<std::string>()));
    const std::span samples(
        reinterpret_cast<const std::int16_t*>(pcm.constData()), std::size_t(pcm.size() / 2));
    const double at = double(clock_.nsecsElapsed()) / 1e9;
    const auto all = coverage_.add(samples, at);
    // Each language gets the whole signal: one time line per language.
    const auto language = language_coverage_[c.target_code].add(samples, at);
    take_for_translation(c, all, language, at);
    ++record.audio_chunks;
    if (record.audio_stream_ended)
        ++record.audio_after_stream_end;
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
        close_conn(c, 1007, INVALID_ARGUMENT_REASON);
        return;
    }
    c.target_code = target->get<std::string>();
    const json refused = setting(c, "refuse_languages", json::array());
    if (std::find(refused.begin(), refused.end(), c.target_code) != refused.end()) {
        close_conn(c, 1007, INVALID_ARGUMENT_REASON);
        return;
    }
    // A service that takes no system instruction or speech config names the field it refuses.
    for (const auto& name : setting(c, "refuse_fields", json::array())) {
        if (!name.is_string())
            continue;
        const std::string field_name = name.get<std::string>();
        if (setup.contains(field_name) || (generation && generation->contains(field_name))) {
            close_conn(c, 1007, UNKNOWN_FIELD_REASON.arg(QString::fromStdString(field_name)));
            return;
        }
    }
    if (!check_resumption(c, setup))
        return;
    c.setup_done = true;
    const std::string mode = c.script.value("mode", "script");
    if (mode == "silent")
        return;
    // The real service answers pretty-printed.
    send(c, json{{"setupComplete", json::object()}}, false, true);
    if (records_[std::size_t(c.id)].resumption_requested) {
        send_resumption_update(c);
        const int id = c.id;
        c.resumption_timer = std::make_unique<QTimer>();
        connect(c.resumption_timer.get(), &QTimer::timeout, this, [this, id] {
            if (Conn* c = find(id))
                send_resumption_update(*c);
        });
        c.resumption_timer->start(std::max(1, setting(c, "resumption_update_ms", 2000).get<int>()));
    }
    // The service checks the quota only once the session is set up.
    const json quota_languages = setting(c, "quota_languages", json::array());
    if (c.script.value("quota_exceeded", false)
        || std::find(quota_languages.begin(), quota_languages.end(), c.target_code)
            != quota_languages.end()) {
        close_conn(c, 1011, QUOTA_REASON);
        return;
    }
    // A resumed session taken up, then ended at once: a backend that cannot
    // carry it on.
    const int kill_resumed_ms = setting(c, "kill_resumed_after_ms", -1).get<int>();
    if (kill_resumed_ms >= 0 && records_[std::size_t(c.id)].resume_handle_known) {
        QTimer::singleShot(kill_resumed_ms, this, [this, id = c.id] {
            if (Conn* c = find(id))
                close_conn(*c, 1011, QStringLiteral("Internal error encountered."));
        });
    }
    start_answering(c);
    if (auto it = c.script.find("steps"); it != c.script.end() && it->is_array())
        run_steps(c.id, *it, 0);
}

bool FakeLiveServer::check_resumption(Conn& c, const json& setup)
{
    Record& record = records_[std::size_t(c.id)];
    const json* resumption = field(setup, "sessionResumption", "session_resumption");
    if (resumption != nullptr && !resumption->is_null()) {
        record.resumption_requested = true;
        if (const json* handle = field(*resumption, "handle", "handle"); handle && handle->is_string())
            record.resume_handle = QString::fromStdString(handle->get<std::string>());
        const auto known = handle_sessions_.find(record.resume_handle);
        record.resume_handle_known = !record.resume_handle.isEmpty() && known != handle_sessions_.end();
        if (setting(c, "reject_resumption", false).get<bool>()) {
            close_conn(c, 1007, INVALID_ARGUMENT_REASON);
            return false;
        }
        if (!record.resume_handle.isEmpty()) {
            if (!record.resume_handle_known) {
                close_conn(c, 1008, UNKNOWN_HANDLE_REASON);
                return false;
            }
            if (handle_expired(c, record.resume_handle)) {
                record.resume_handle_expired = true;
                close_conn(c, 1008, UNKNOWN_HANDLE_REASON);
                return false;
            }
            const int session = known->second;
            // Still open: taken up by the service and not closed by it. A
            // stalled one does not count: its client cannot even be heard
            // leaving once its writes back up.
            const bool open = std::any_of(conns_.begin(), conns_.end(), [&](const auto& entry) {
                const Conn& other = *entry.second;
                const Record& r = records_[std::size_t(other.id)];
                return other.id != c.id && other.session == session && !other.closed && r.close_code == 0
                    && !r.stalled;
            });
            if (open && setting(c, "refuse_resume_while_open", false).get<bool>()) {
                close_conn(c, 1008, ALREADY_CONNECTED_REASON);
                return false;
            }
            if (open)
                kick_older(c, session);
            c.session = session;
        }
    }
    if (c.session < 0)
        c.session = next_session_++;
    record.session = c.session;
    return true;
}

void FakeLiveServer::send_resumption_update(Conn& c)
{
    if (send_unresumable_update(c))
        return;
    const QString handle = QStringLiteral("h-%1").arg(next_handle_++);
    handle_sessions_[handle] = c.session;
    handle_issued_ms_[handle] = clock_.elapsed();
    records_[std::size_t(c.id)].issued_handles.push_back(handle);
    send(c, json{{"sessionResumptionUpdate", {{"newHandle", handle.toStdString()}, {"resumable", true}}}},
        false, true);
}

void FakeLiveServer::note_generation(Conn& c, const json& content)
{
    if (content.contains("modelTurn") || content.contains("outputTranscription"))
        c.generating = true;
    if (content.contains("turnComplete") || content.contains("interrupted"))
        c.generating = false;
}

bool FakeLiveServer::send_unresumable_update(Conn& c)
{
    if (!c.generating || !setting(c, "unresumable_while_generating", false).get<bool>())
        return false;
    // The service cannot resume a session in the middle of a reply. It
    // sends an empty handle then; this one is named, and never taken, so
    // that a client that keeps it is found out.
    const QString handle = QStringLiteral("u-%1").arg(next_handle_++);
    records_[std::size_t(c.id)].unresumable_handles.push_back(handle);
    send(c, json{{"sessionResumptionUpdate", {{"newHandle", handle.toStdString()}, {"resumable", false}}}},
        false, true);
    return true;
}

bool FakeLiveServer::handle_expired(const Conn& c, const QString& handle) const
{
    const int ttl_ms = setting(c, "handle_ttl_ms", -1).get<int>();
    const auto issued = handle_issued_ms_.find(handle);
    return ttl_ms >= 0 && issued != handle_issued_ms_.end() && clock_.elapsed() - issued->second > ttl_ms;
}

void FakeLiveServer::kick_older(const Conn& c, int session)
{
    // true: 1008; or the code to close with.
    int code = setting(c, "kick_on_resume", 0).get<int>();
    if (code == 0 && setting(c, "kick_on_resume", false).get<bool>())
        code = 1008;
    if (code == 0)
        return;
    for (auto& [id, other] : conns_) {
        Record& r = records_[std::size_t(id)];
        if (id != c.id && other->session == session && !other->closed && r.close_code == 0 && !r.stalled) {
            r.kicked = true;
            close_conn(*other, code, KICKED_REASON);
        }
    }
}

// Looks in the connection's script first, then in the scenario, then takes the fallback. The
// fallback also fixes the type: a string "500" where a number is expected is passed over, so the
// caller's get<>() meets a type it can convert. Whole and fractional numbers may stand for each
// other.
json FakeLiveServer::setting(const Conn& c, const char* key, json fallback) const
{
    const auto fits = [&](const json& value) {
        return value.is_number() ? fallback.is_number() : value.type() == fallback.type();
    };
    if (const auto it = c.script.find(key); it != c.script.end() && fits(*it))
        return *it;
    if (const auto it = scenario_.find(key); it != scenario_.end() && fits(*it))
        return *it;
    return fallback;
}

json FakeLiveServer::tagged(const Conn& c, const json& text) const
{
    if (!text.is_string() || !setting(c, "tag_language", false).get<bool>())
        return text;
    // Every word marked with the language asked for: " Good day" → " es:Good es:day".
    std::string out;
    bool word_start = true;
    for (const char ch : text.get<std::string>()) {
        // Only a space ends a word, and spaces are copied unchanged. Going byte by byte works for
        // UTF-8, where no part of a longer character equals a space.
        const bool blank = ch == ' ';
        if (!blank && word_start)
            out += c.target_code + ':';
        word_start = blank;
        out += ch;
    }
    return out;
}

// Plays the list from `index` on, with one timer at a time. Delays add up: steps with after_ms 100
// and 50 run at 100 and 150 ms. Lists started separately for one connection run side by side.
void FakeLiveServer::run_steps(int conn_id, const json& steps, std::size_t index)
{
    if (index >= steps.size())
        return;
    const json& step = steps[index];
    const int after = step.value("after_ms", 0);
    // The timer keeps its own copy of the steps, because the caller's list may be gone by then, as
    // in reply_sentence().
    QTimer::singleShot(after, this, [this, conn_id, steps, index] {
        Conn* c = find(conn_id);
        // A closed connection ends the chain here, as no further timer is set.
        if (c == nullptr)
            return;
        run_step(*c, steps[index]);
        run_steps(conn_id, steps, index + 1);
    });
}

void FakeLiveServer::run_step(Conn& c, const json& step)
{
    if (c.socket == nullptr || records_[std::size_t(c.id)].stalled)
        return;
    if (step.value("stall", false)) {
        stall(c);
        return;
    }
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
    if (auto it = step.find("huge_frame_bytes"); it != step.end() && c.tcp) {
        // A text frame that announces this many bytes (a 64-bit length), then
        // `sent_bytes` of them (6 MiB unless said): a client that takes the
        // announcement at its word would buffer them all.
        const auto length = it->get<unsigned long long>();
        QByteArray frame;
        frame.append(char(0x81)).append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xff));
        c.tcp->write(frame);
        c.tcp->write(QByteArray(qsizetype(step.value("sent_bytes", 6LL * 1024 * 1024)), 'a'));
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
        // The close comes when the time left is up, or at close_after_ms;
        // without a time left only at close_after_ms.
        json go_away = json::object();
        int close_after_ms = -1;
        if (it->is_string()) {
            go_away["timeLeft"] = *it;
            close_after_ms = duration_ms(it->get<std::string>()).value_or(0);
        }
        if (const auto after = step.find("close_after_ms"); after != step.end() && after->is_number())
            close_after_ms = after->get<int>();
        send(c, json{{"goAway", go_away}}, binary, pretty);
        if (close_after_ms == 0) {
            close_conn(c, 1011, DEADLINE_REASON);
        } else if (close_after_ms > 0) {
            QTimer::singleShot(close_after_ms, this, [this, id = c.id] {
                if (Conn* c = find(id))
                    close_conn(*c, 1011, DEADLINE_REASON);
            });
        }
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
        // A tone per language ("tone_hz": {"es": 880}) tells apart whose
        // voice a listener hears; 220 Hz otherwise.
        const double hz = c.script.value("tone_hz", json::object()).value(c.target_code, 220.0);
        const QByteArray pcm = speech_pcm(it->get<int>(), rate, hz);
        content["modelTurn"] = {{"parts",
            json::array({{{"inlineData",
                {{"mimeType", "audio/pcm;rate=" + std::to_string(rate)},
                    {"data", pcm.toBase64().toStdString()}}}}})}};
    }
    if (auto it = step.find("transcript"); it != step.end()) {
        json text = *it;
        if (text.is_string()) {
            std::string s = text.get<std::string>();
            for (auto at = s.find("{seq}"); at != std::string::npos; at = s.find("{seq}", at))
                s.replace(at, 5, std::to_string(++next_seq_[c.target_code]));
            text = s;
        }
        content["outputTranscription"] = {{"text", tagged(c, text)}};
    }
    if (step.value("turn_complete", false))
        content["turnComplete"] = true;
    note_generation(c, content);
    if (content.empty())
        return;
    send(c, json{{"serverContent", content}}, binary, pretty);
    // A reply answers for the audio it was given (a reply of respond mode, the
    // end of the stream), or a turn for all audio older than the lag.
    if (const auto it = step.find("answers_chunks"); it != step.end() && it->is_number_unsigned())
        answer_for(c, it->get<std::size_t>());
    else if (content.contains("turnComplete"))
        answer_for(c, taken_before(c, double(clock_.nsecsElapsed()) / 1e9 - translation_lag_ms(c) / 1000.0));
}

// Waits for speech followed by enough quiet, then has one sentence sent as the reply. Other modes
// leave here at once.
void FakeLiveServer::on_audio(Conn& c, const QByteArray& pcm)
{
    if (c.script.value("mode", "script") != "respond_to_speech")
        return;
    const double threshold = c.script.value("energy_level", 0.02);
    const double needed_ms = c.script.value("silence_ms", 700.0);
    // Two bytes a sample and 16 samples a millisecond: 3200 bytes are 100 ms.
    const double chunk_ms = double(pcm.size()) / 2.0 / 16.0;
    if (rms_level(pcm) >= threshold) {
        c.heard = true;
        c.silence_ms = 0.0;
        return;
    }
    // Quiet before the first loud chunk does not count, or a silent start would draw a reply.
    if (!c.heard)
        return;
    c.silence_ms += chunk_ms;
    // With the default 700 ms and chunks of 100 ms, the seventh quiet chunk in a row brings the
    // reply. Clearing `heard` keeps a longer pause from bringing another.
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
    // The utterance's audio is translated once its turn is complete.
    steps.push_back({{"after_ms", gap}, {"turn_complete", true}, {"answers_chunks", c.taken.size()}});
    run_steps_lagged(c, steps);
}

int FakeLiveServer::translation_lag_ms(const Conn& c) const
{
    // A number for every language, or one per language code.
    for (const json* source : {&c.script, &scenario_}) {
        const auto it = source->find("translation_lag_ms");
        if (it == source->end())
            continue;
        if (it->is_number())
            return std::max(0, it->get<int>());
        if (it->is_object())
            return std::max(0, it->value(c.target_code, 0));
    }
    return 0;
}

void FakeLiveServer::run_steps_lagged(const Conn& c, const json& steps)
{
    const int lag = translation_lag_ms(c);
    if (lag == 0) {
        run_steps(c.id, steps, 0);
        return;
    }
    QTimer::singleShot(lag, this, [this, id = c.id, steps] {
        if (find(id) != nullptr)
            run_steps(id, steps, 0);
    });
}

// Sends nothing on a stalled or disconnected socket, and then announces no transcript either.
void FakeLiveServer::send(Conn& c, const json& message, bool binary, bool pretty)
{
    if (c.socket == nullptr || records_[std::size_t(c.id)].stalled)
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
    // Pushes the bytes out now instead of at the next turn of the event loop, which keeps the step
    // timing close.
    c.socket->flush();
}

void FakeLiveServer::close_conn(Conn& c, int code, const QString& reason)
{
    if (c.socket == nullptr || records_[std::size_t(c.id)].stalled)
        return;
    // Noted before the disconnect arrives, so check_resumption() already takes the session as
    // free.
    records_[std::size_t(c.id)].close_code = code;
    c.socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

// Sends the bytes as given to the connections still up, whether or not their setup is done, and
// announces a transcript for each without looking at the content.
void FakeLiveServer::send_to_all(const QByteArray& text, bool binary)
{
    for (auto& [id, c] : conns_) {
        if (c->closed || c->socket == nullptr || records_[std::size_t(id)].stalled)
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

void FakeLiveServer::go_away_all(const QString& time_left, int close_after_ms)
{
    // An empty time becomes null, for which run_step() sends a goAway without timeLeft.
    json step{{"go_away", time_left.isEmpty() ? json(nullptr) : json(time_left.toStdString())}};
    // A negative value leaves the key out: "5s" then closes after 5000 ms, and without a time left
    // no close follows.
    if (close_after_ms >= 0)
        step["close_after_ms"] = close_after_ms;
    for (auto& [id, c] : conns_) {
        if (!c->closed)
            run_step(*c, step);
    }
}

void FakeLiveServer::stall_all()
{
    for (auto& [id, c] : conns_) {
        if (!c->closed)
            stall(*c);
    }
}

void FakeLiveServer::stall(Conn& c)
{
    Record& record = records_[std::size_t(c.id)];
    if (record.stalled || c.socket == nullptr)
        return;
    record.stalled = true;
    c.resumption_timer.reset();
    c.answer_timer.reset();
    // QWebSocket answers pings by itself whenever it reads, so it must not
    // read again: it lets go of the connection while a duplicate of the
    // descriptor keeps it open. Nothing reads that one, so the client's pings
    // stay unanswered and, once the small receive buffer is full, its writes
    // back up.
#ifdef Q_OS_UNIX
    const int fd = c.tcp ? ::dup(int(c.tcp->socketDescriptor())) : -1;
    if (fd >= 0) {
        c.tcp->flush(); // what went out before, the handshake's answer at least
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        c.stalled_fd = fd;
        c.socket->disconnect(this);
        c.socket->abort(); // closes Qt's descriptor only: no FIN while the duplicate lives
        c.socket->deleteLater();
        c.socket = nullptr;
        c.tcp = nullptr;
        // The client may give up: then the connection is over.
        const int id = c.id;
        c.stall_watch = std::make_unique<QTimer>();
        connect(c.stall_watch.get(), &QTimer::timeout, this, [this, id] {
            Conn& stalled = *conns_.at(id);
            if (!peer_gone(stalled.stalled_fd))
                return;
            ::close(stalled.stalled_fd);
            stalled.stalled_fd = -1;
            stalled.closed = true;
            records_[std::size_t(id)].closed = true;
            stalled.stall_watch->stop();
        });
        c.stall_watch->start(50);
        return;
    }
#endif
    // Elsewhere, second best: Qt's socket stops taking bytes in, and nothing
    // goes out any more.
    if (c.tcp) {
        c.tcp->setReadBufferSize(1);
        QObject::disconnect(c.tcp, &QIODevice::readyRead, nullptr, nullptr);
    }
}

// Translated coverage ---------------------------------------------------------

void FakeLiveServer::take_for_translation(Conn& c, std::optional<time_code::CoverageTracker::Span> all,
    std::optional<time_code::CoverageTracker::Span> language, double at_s)
{
    if (all || language)
        c.taken.push_back({at_s, all, language});
}

std::size_t FakeLiveServer::taken_before(const Conn& c, double at_s) const
{
    const auto end = std::partition_point(
        c.taken.begin(), c.taken.end(), [at_s](const Conn::Taken& t) { return t.arrival_s <= at_s; });
    return std::size_t(end - c.taken.begin());
}

void FakeLiveServer::answer_for(Conn& c, std::size_t taken_count)
{
    for (; c.answered < std::min(taken_count, c.taken.size()); ++c.answered) {
        const Conn::Taken& t = c.taken[c.answered];
        if (t.all)
            translated_.add_span(*t.all);
        if (t.language)
            language_translated_[c.target_code].add_span(*t.language);
    }
}

void FakeLiveServer::start_answering(Conn& c)
{
    // A model that translates as it goes: every answer_every_ms, the audio
    // older than the lag gets a turn of its own.
    const int every_ms = setting(c, "answer_every_ms", 0).get<int>();
    if (every_ms <= 0)
        return;
    c.answer_timer = std::make_unique<QTimer>();
    connect(c.answer_timer.get(), &QTimer::timeout, this, [this, id = c.id] {
        Conn* c = find(id);
        if (c == nullptr)
            return;
        const double now_s = double(clock_.nsecsElapsed()) / 1e9;
        const std::size_t count = taken_before(*c, now_s - translation_lag_ms(*c) / 1000.0);
        if (count > c->answered)
            run_step(*c, json{{"transcript", " {seq}"}, {"turn_complete", true}, {"answers_chunks", count}});
    });
    c.answer_timer->start(every_ms);
}

void FakeLiveServer::answer_stream_end(Conn& c)
{
    // After audioStreamEnd the model finishes what it was given, one lag later.
    if (setting(c, "answer_every_ms", 0).get<int>() <= 0)
        return;
    const std::size_t count = c.taken.size();
    QTimer::singleShot(translation_lag_ms(c), this, [this, id = c.id, count] {
        Conn* c = find(id);
        if (c != nullptr && count > c->answered)
            run_step(*c, json{{"transcript", " {seq}"}, {"turn_complete", true}, {"answers_chunks", count}});
    });
}

std::map<std::string, time_code::Coverage> FakeLiveServer::language_translated_coverage() const
{
    std::map<std::string, time_code::Coverage> out;
    for (const auto& [code, tracker] : language_coverage_) {
        const auto it = language_translated_.find(code);
        out[code] = it == language_translated_.end() ? time_code::Coverage{} : it->second.report();
    }
    return out;
}

std::map<std::string, time_code::Gaps> FakeLiveServer::language_untranslated() const
{
    std::map<std::string, time_code::Gaps> out;
    const auto translated = language_translated_coverage();
    for (const auto& [code, tracker] : language_coverage_)
        out[code] = time_code::uncovered(tracker.report(), translated.at(code));
    return out;
}

void FakeLiveServer::clear_coverage()
{
    coverage_.clear();
    language_coverage_.clear();
    translated_.clear();
    language_translated_.clear();
    // What was taken before no longer counts, answered or not; the replies
    // on their way keep their counts.
    for (auto& [id, c] : conns_)
        c->answered = c->taken.size();
}

// Pong delay -------------------------------------------------------------------

int FakeLiveServer::pong_delay_ms(int index) const
{
    // The script's own value, else the scenario's.
    for (const json& source : {script_for(index), scenario_}) {
        if (const auto it = source.find("pong_delay_ms"); it != source.end() && it->is_number())
            return std::max(0, it->get<int>());
    }
    return 0;
}
