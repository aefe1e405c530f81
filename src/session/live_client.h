#pragma once

#include "session/live_protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <chrono>

#include <functional>
#include <optional>

// How a connection ended, as far as the service told us.
struct CloseInfo {
    int code = 0; // WebSocket close code; 1006 when no close frame came
    QString reason; // the service's reason text, often empty
    QString error; // a text for the operator

    QString describe() const;
};

// One live session with the Gemini Live API over a WebSocket. Lives on the
// session thread, and every method must be called there. Sends the setup as
// soon as the socket is up and reports ready at "setupComplete"; streaming
// before that is refused.
class LiveClient : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> on_ready; // setupComplete arrived
        std::function<void(const live::ServerMessage&)> on_message; // after setupComplete
        std::function<void(const QString&)> on_bad_message; // a frame that could not be read
        std::function<void(const CloseInfo&)> on_closed; // once, however the connection ended
        std::function<void()> on_writable; // the socket took some of what waited
        // A message or a pong came: the service was there to send it. A pong
        // proves only what was sent before its ping, `round_trip` ago (a
        // message: 0); pongs were seen up to 30 s late.
        std::function<void(std::chrono::milliseconds round_trip)> on_heard;
    };

    // Incoming messages above this size end the connection (close 1009).
    static constexpr quint64 MAX_MESSAGE_BYTES = 4 * 1024 * 1024;
    // Audio is held back while this much is still waiting in the socket:
    // a stalled network must not pile up minutes of audio in memory.
    static constexpr qint64 MAX_PENDING_BYTES = 256 * 1024;

    // How a connection that has gone quiet is noticed: a ping every
    // `ping_every`; nothing heard (no message, no pong) for `limit`, or a
    // write backlog that has not shrunk for `backlog_limit` (audio is due
    // all the time, so a backlog that stays is a peer that stopped reading),
    // and it counts as lost. The service's pongs can take seconds, so no
    // single one is waited for.
    //
    // Its pongs can also come later than `limit` (up to 30 s were seen), so
    // silence alone is no loss while the socket still takes what is written
    // (it did within `backlog_limit`): with the kernel's send buffer held to
    // `send_buffer_bytes`, a socket whose peer stopped reading stops taking
    // bytes within about a second of audio, and then the silence, or the
    // backlog, ends it. Silence for twice the limit ends it anyway.
    struct Liveness {
        std::chrono::milliseconds ping_every{5000};
        std::chrono::milliseconds limit{20000};
        std::chrono::milliseconds backlog_limit{5000};
        std::chrono::milliseconds check_every{1000};
        qint64 send_buffer_bytes = 0; // 0: the kernel's own, and silence alone is a loss
        double limit_shown_s = 20; // in the reason, whatever the time scale
        double backlog_shown_s = 5;
    };

    explicit LiveClient(Handlers handlers, QObject* parent = nullptr);
    LiveClient(Handlers handlers, Liveness liveness, QObject* parent = nullptr);
    ~LiveClient() override;

    void open(const QNetworkRequest& request, QByteArray setup_message);
    const std::optional<CloseInfo>& close_info() const { return close_info_; }

    // Whether the socket takes more audio now (else wait for on_writable).
    bool can_send() const;

    enum class SendResult { Sent, Dropped };
    // Sends one chunk as realtime input; fails once the connection is closed.
    tl::expected<SendResult, QString> send_audio(QByteArrayView pcm);

    // Tells the service no more audio follows, so it can finish its turn.
    void end_audio();

    // Ends the connection at once; on_closed follows (possibly synchronously).
    void close();
    // Ends the connection with a close frame; on_closed follows when the
    // service answers it, or after `wait` at the latest.
    void close_gracefully(std::chrono::milliseconds wait);

private:
    void on_connected();
    void on_frame(QByteArrayView frame);
    void on_disconnected();
    void check_liveness();
    // Finds the socket under the WebSocket: bounds its send buffer and
    // follows what it hands to the kernel.
    void attach_transport();
    // What waits to be written: the encrypted bytes under TLS too, and on
    // Linux what the kernel took but has not sent.
    qint64 pending_bytes() const;
    // Ends the connection as lost for `reason` (no close frame can get through).
    void lose(const QString& reason);

    Handlers handlers_;
    QWebSocket socket_;
    QByteArray setup_message_;
    Liveness liveness_;
    QTimer liveness_timer_;
    QTimer close_wait_;
    QElapsedTimer heard_; // since the last message or pong
    QElapsedTimer pinged_;
    QElapsedTimer backlog_since_; // since the write backlog last shrank
    QPointer<QAbstractSocket> transport_; // the TCP or TLS socket under socket_
    QElapsedTimer took_; // since the kernel last took written bytes
    bool send_buffer_bounded_ = false;
    qint64 backlog_ = 0;
    bool ready_ = false;
    bool closed_ = false;
    std::optional<CloseInfo> close_info_;
};
