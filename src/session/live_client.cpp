#include "session/live_client.h"

#include "session/session_log.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

QString CloseInfo::describe() const
{
    if (!reason.isEmpty())
        return QStringLiteral("%1 %2").arg(code).arg(reason);
    if (!error.isEmpty())
        return QStringLiteral("%1 %2").arg(code).arg(error);
    return QStringLiteral("%1 Connection closed").arg(code);
}

LiveClient::LiveClient(Handlers handlers, QObject* parent)
    : LiveClient(std::move(handlers), Liveness{}, parent)
{
}

LiveClient::LiveClient(Handlers handlers, Liveness liveness, QObject* parent)
    : QObject(parent)
    , handlers_(std::move(handlers))
    , liveness_(liveness)
    , liveness_timer_(this)
    , close_wait_(this)
{
    close_wait_.setSingleShot(true);
    connect(&close_wait_, &QTimer::timeout, this, &LiveClient::close);
    liveness_timer_.setInterval(liveness_.check_every);
    connect(&liveness_timer_, &QTimer::timeout, this, &LiveClient::check_liveness);
    connect(&socket_, &QWebSocket::pong, this, [this](quint64 elapsed) {
        heard_.restart();
        if (handlers_.on_heard && !closed_)
            handlers_.on_heard(std::chrono::milliseconds(elapsed));
    });
    // A frame is refused by its announced length, before it is buffered; a
    // message by its size as its frames arrive.
    socket_.setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
    socket_.setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
    connect(&socket_, &QWebSocket::connected, this, &LiveClient::on_connected);
    connect(&socket_, &QWebSocket::disconnected, this, &LiveClient::on_disconnected);
    connect(&socket_, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { on_frame(text.toUtf8()); });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray& bytes) { on_frame(bytes); });
    connect(&socket_, &QWebSocket::bytesWritten, this, [this] {
        if (handlers_.on_writable && !closed_)
            handlers_.on_writable();
    });
}

LiveClient::~LiveClient()
{
    // No callbacks into an owner that is tearing us down.
    handlers_ = {};
    socket_.disconnect(this);
    socket_.abort();
}

void LiveClient::open(const QNetworkRequest& request, QByteArray setup_message)
{
    setup_message_ = std::move(setup_message);
    socket_.open(request);
}

void LiveClient::on_connected()
{
    heard_.start();
    pinged_.start();
    backlog_since_.start();
    took_.start();
    attach_transport();
    liveness_timer_.start();
    socket_.sendTextMessage(QString::fromUtf8(setup_message_));
}

void LiveClient::check_liveness()
{
    if (closed_)
        return;
    const QString quiet_for = QStringLiteral(" for %1 s").arg(liveness_.limit_shown_s);
    const qint64 quiet = heard_.elapsed();
    const bool taking = send_buffer_bounded_ && took_.elapsed() < liveness_.backlog_limit.count();
    if (quiet >= liveness_.limit.count() && (!taking || quiet >= 2 * liveness_.limit.count())) {
        lose(QStringLiteral("no answer from the service") + quiet_for);
        return;
    }
    const qint64 waiting = pending_bytes();
    if (waiting == 0 || waiting < backlog_)
        backlog_since_.restart();
    backlog_ = waiting;
    if (waiting > 0
        && backlog_since_.elapsed() >= std::min(liveness_.backlog_limit, liveness_.limit).count()) {
        lose(QStringLiteral("the service took no data for %1 s").arg(liveness_.backlog_shown_s));
        return;
    }
    if (pinged_.elapsed() >= liveness_.ping_every.count()) {
        pinged_.restart();
        socket_.ping();
    }
}

void LiveClient::attach_transport()
{
    // QWebSocket keeps its TCP (or TLS) socket as a direct child and offers
    // no other way to its options or to what waits under the encryption.
    auto* tcp = socket_.findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (tcp == nullptr)
        return;
    transport_ = tcp;
    // Over TLS, bytesWritten tells only that the plain text was encrypted:
    // what reaches the kernel is told by encryptedBytesWritten, and what
    // waits for it by encryptedBytesToWrite.
    const auto took = [this] {
        took_.restart();
        if (handlers_.on_writable && !closed_)
            handlers_.on_writable();
    };
#if QT_CONFIG(ssl)
    if (auto* tls = qobject_cast<QSslSocket*>(tcp);
        tls != nullptr && tls->mode() != QSslSocket::UnencryptedMode)
        connect(tls, &QSslSocket::encryptedBytesWritten, this, took);
    else
#endif
        connect(tcp, &QAbstractSocket::bytesWritten, this, took);
    if (liveness_.send_buffer_bytes <= 0)
        return;
    const auto wanted = int(liveness_.send_buffer_bytes);
    tcp->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, wanted);
    // Linux doubles what it is given, for its own bookkeeping.
    const int got = tcp->socketOption(QAbstractSocket::SendBufferSizeSocketOption).toInt();
    send_buffer_bounded_ = got > 0 && got <= 2 * wanted;
    qCDebug(session_log) << "send buffer" << got << "bytes" << (send_buffer_bounded_ ? "" : "(not bounded)");
}

void LiveClient::lose(const QString& reason)
{
    qCDebug(session_log) << "connection lost:" << reason;
    closed_ = true;
    liveness_timer_.stop();
    close_wait_.stop();
    CloseInfo info;
    info.code = 1006;
    info.reason = reason;
    close_info_ = info;
    socket_.abort();
    if (handlers_.on_closed)
        handlers_.on_closed(info);
}

void LiveClient::on_frame(QByteArrayView frame)
{
    if (closed_)
        return;
    heard_.restart();
    if (handlers_.on_heard)
        handlers_.on_heard(std::chrono::milliseconds(0));
    if (closed_)
        return;
    auto message = live::decode_server_message(frame);
    if (!message) {
        if (handlers_.on_bad_message)
            handlers_.on_bad_message(message.error());
        return;
    }
    if (!ready_) {
        // Nothing is read before the service confirms the setup.
        if (message->setup_complete) {
            ready_ = true;
            if (handlers_.on_ready)
                handlers_.on_ready();
        }
        return;
    }
    if (handlers_.on_message)
        handlers_.on_message(*message);
}

void LiveClient::on_disconnected()
{
    if (closed_)
        return;
    closed_ = true;
    liveness_timer_.stop();
    close_wait_.stop();
    CloseInfo info;
    info.code = int(socket_.closeCode());
    info.reason = socket_.closeReason();
    if (info.reason.isEmpty() && socket_.error() != QAbstractSocket::UnknownSocketError) {
        // No close frame: the connection broke or never came up. A refused
        // upgrade is said by its HTTP status, not by Qt's wording of it.
        info.code = 1006;
        info.error = socket_.errorString();
        static const QRegularExpression http_status(QStringLiteral("status code: (\\d{3}) \\(([^)]*)\\)"));
        if (const auto match = http_status.match(info.error); match.hasMatch())
            info.error = QStringLiteral("HTTP %1 %2").arg(match.captured(1), match.captured(2));
    }
    close_info_ = info;
    qCDebug(session_log) << "closed:" << info.describe() << (ready_ ? "after setup" : "before setup");
    if (handlers_.on_closed)
        handlers_.on_closed(info);
}

qint64 LiveClient::pending_bytes() const
{
    qint64 pending = socket_.bytesToWrite();
#if QT_CONFIG(ssl)
    if (const auto* tls = qobject_cast<const QSslSocket*>(transport_.data()))
        pending += tls->encryptedBytesToWrite();
#endif
#ifdef Q_OS_LINUX
    // Linux adds writes to a segment it has not sent yet without heeding the
    // send buffer's size: once the peer's window closes, tens of kilobytes
    // (seen over TLS) wait there, taken but no nearer the peer.
    if (transport_ && transport_->state() == QAbstractSocket::ConnectedState) {
        int unsent = 0;
        if (::ioctl(int(transport_->socketDescriptor()), SIOCOUTQNSD, &unsent) == 0 && unsent > 0)
            pending += unsent;
    }
#endif
    return pending;
}

bool LiveClient::can_send() const
{
    return ready_ && !closed_ && pending_bytes() <= MAX_PENDING_BYTES;
}

tl::expected<LiveClient::SendResult, QString> LiveClient::send_audio(QByteArrayView pcm)
{
    if (closed_ || socket_.state() != QAbstractSocket::ConnectedState)
        return tl::unexpected(close_info_ ? close_info_->describe() : QStringLiteral("Connection closed"));
    if (!ready_)
        return tl::unexpected(QStringLiteral("Session not set up"));
    if (pending_bytes() > MAX_PENDING_BYTES)
        return SendResult::Dropped;
    socket_.sendTextMessage(QString::fromLatin1(live::encode_audio(pcm)));
    return SendResult::Sent;
}

void LiveClient::end_audio()
{
    if (ready_ && !closed_ && socket_.state() == QAbstractSocket::ConnectedState)
        socket_.sendTextMessage(QString::fromLatin1(live::encode_audio_stream_end()));
}

void LiveClient::close_gracefully(std::chrono::milliseconds wait)
{
    if (closed_ || close_wait_.isActive())
        return;
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        close();
        return;
    }
    close_wait_.start(wait);
    socket_.close(QWebSocketProtocol::CloseCodeNormal);
}

void LiveClient::close()
{
    if (closed_)
        return;
    socket_.abort();
    // abort() emits disconnected only when a connection existed.
    on_disconnected();
}
