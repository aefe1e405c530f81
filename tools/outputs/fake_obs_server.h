#pragma once

#include <QObject>
#include <QString>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

// A local stand-in for OBS's WebSocket server (obs-websocket 5) as far as
// stream captions go: the real Hello, with a challenge and salt when a
// password is set; Identify checked against it (a wrong one closes 4009);
// SendStreamCaption answered 100 while "streaming" and 501 while not, each
// caption recorded with its arrival time. It speaks the wire format from its
// own reading of the protocol, not the client's code.
// Lives on the thread that creates it; serve it by running that thread's loop.
class FakeObsServer : public QObject {
public:
    struct Caption {
        QString text;
        long long t_ns = 0; // steady clock (CLOCK_MONOTONIC)
        int conn = 0;
        bool answered_ok = false; // 100; else 501 (not streaming)
    };
    // What the peer told: "identified", "refused" (a wrong password),
    // "caption", "closed".
    using Observer = std::function<void(const char* event, const Caption& caption)>;

    explicit FakeObsServer(std::optional<QString> password = std::nullopt, QObject* parent = nullptr);
    ~FakeObsServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one (and a restart reuses the
    // last). Returns the port or 0.
    quint16 listen(quint16 port = 0);
    // OBS quits: every connection closes (1001) and nothing listens.
    void stop();
    quint16 port() const { return port_; }

    void set_streaming(bool streaming) { streaming_ = streaming; }
    void set_password(std::optional<QString> password) { password_ = std::move(password); }
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    const std::vector<Caption>& captions() const { return captions_; }
    int identified() const { return identified_; }
    int refused() const { return refused_; }
    int connections() const { return next_conn_; }

private:
    struct Conn {
        int id = 0;
        QWebSocket* socket = nullptr;
        QString challenge;
        QString salt;
        bool asked_password = false;
        bool identified = false;
    };

    void on_new_connection();
    void on_text(Conn& conn, const QString& text);
    void tell(const char* event, const Caption& caption);

    QWebSocketServer server_;
    std::map<int, Conn> conns_;
    std::optional<QString> password_;
    bool streaming_ = true;
    quint16 port_ = 0;
    int next_conn_ = 0;
    int identified_ = 0;
    int refused_ = 0;
    std::vector<Caption> captions_;
    Observer observer_;
};
