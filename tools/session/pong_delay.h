#pragma once

#include <QByteArray>
#include <QSslSocket>
#include <QTcpServer>

#include <deque>

// The real Live API answers pings late: its pongs were seen 8 to 30 s after
// their pings. QWebSocket answers every ping at once and has no hook for it,
// so the socket under the fake's WebSocket reads the frames written to it
// and holds each pong back for a while, letting every other frame through.
// A held pong goes out between frames, never inside one. A TLS socket, so
// that the frames are read as plain text under wss:// too (unencrypted
// until server encryption starts).
class PongDelaySocket : public QSslSocket {
public:
    using QSslSocket::QSslSocket;
    void set_pong_delay_ms(int ms) { delay_ms_ = ms; }
    int pong_delay_ms() const { return delay_ms_; }
    int pongs_held() const { return int(held_); }

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Writes the pongs whose time has come, if no frame is half written.
    void release_due();

    int delay_ms_ = 0;
    bool releasing_ = false;
    bool upgraded_ = false; // the HTTP answer to the upgrade went out
    QByteArray http_tail_; // its last bytes so far
    // The frame being written: its header as far as it came, what is left
    // of its payload, and, for a pong, its bytes so far.
    QByteArray header_;
    quint64 payload_left_ = 0;
    bool in_payload_ = false;
    bool pong_ = false;
    QByteArray pong_bytes_;
    std::deque<QByteArray> due_; // held pongs whose time has come, in order
    qint64 held_ = 0;
};

// Accepts connections on PongDelaySocket (delay 0: they pass everything).
class PongDelayServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};
