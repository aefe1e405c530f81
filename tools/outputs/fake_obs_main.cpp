// fake-obs-server: a stand-in for OBS's WebSocket server for end-to-end tests
// and demos. Prints {"event": "listening", "port": P} as one JSON line, then
// one JSON line per event ("identified", "refused", "caption" with its "text"
// and "ok", "closed"), each with "t_ns" on the steady clock
// (CLOCK_MONOTONIC, Python's time.monotonic_ns). Commands on stdin, one a line:
//   streaming on|off   answer captions with 100, or 501 (not streaming)
//   stop               OBS quits: connections close, nothing listens
//   start              listening again on the same port
//   password-file F    the password from now on is the text in F
//   quit               ends the program (so does the end of stdin)
// --password-file F sets the password to the text in F (never printed).
#include "fake_obs_server.h"

#include <nlohmann/json.hpp>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void emit_line(const nlohmann::json& line)
{
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake obs-websocket server"));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption password_option(QStringLiteral("password-file"),
        QStringLiteral("File holding the password (none: no authentication)."), QStringLiteral("file"));
    const QCommandLineOption idle_option(
        QStringLiteral("not-streaming"), QStringLiteral("Start as not streaming (501 to every caption)."));
    parser.addOption(port_option);
    parser.addOption(password_option);
    parser.addOption(idle_option);
    parser.process(app);

    std::optional<QString> password;
    if (parser.isSet(password_option)) {
        QFile file(parser.value(password_option));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the password file\n");
            return 2;
        }
        password = QString::fromUtf8(file.readAll()).trimmed();
    }
    FakeObsServer server(password);
    server.set_streaming(!parser.isSet(idle_option));
    server.set_observer([](const char* event, const FakeObsServer::Caption& caption) {
        nlohmann::json line = {{"event", event}, {"t_ns", caption.t_ns}, {"conn", caption.conn}};
        if (std::string(event) == "caption") {
            line["text"] = caption.text.toStdString();
            line["ok"] = caption.answered_ok;
        }
        emit_line(line);
    });
    const quint16 port = server.listen(quint16(parser.value(port_option).toUInt()));
    if (port == 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    emit_line({{"event", "listening"}, {"port", port}, {"t_ns", now_ns()}});

    QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&stdin_notifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            stdin_notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "streaming on" || command == "streaming off") {
                server.set_streaming(command == "streaming on");
            } else if (command == "stop") {
                server.stop();
            } else if (command == "start") {
                if (server.listen() == 0)
                    std::fprintf(stderr, "cannot listen again\n");
            } else if (command.rfind("password-file ", 0) == 0) {
                QFile file(QString::fromStdString(command.substr(std::string("password-file ").size())));
                if (file.open(QIODevice::ReadOnly))
                    server.set_password(QString::fromUtf8(file.readAll()).trimmed());
                else
                    std::fprintf(stderr, "cannot read the password file\n");
            } else if (command == "quit") {
                QCoreApplication::quit();
                return;
            }
            emit_line({{"event", "done"}, {"command", command}, {"t_ns", now_ns()}});
        }
    });
    return app.exec();
}
