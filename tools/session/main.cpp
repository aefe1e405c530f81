// fake-live-server: a local stand-in for the Gemini Live API for demos and
// end-to-end tests. Prints the address it listens on, then serves until killed.
#include "fake_live_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake Gemini Live API server"));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption scenario_option(
        QStringLiteral("scenario"), QStringLiteral("Scenario JSON file."), QStringLiteral("file"));
    const QCommandLineOption key_option(QStringLiteral("api-key"),
        QStringLiteral("The only credential accepted (default: any)."), QStringLiteral("key"));
    const QCommandLineOption tls_option(QStringLiteral("tls"),
        QStringLiteral("Serve wss:// with a certificate for 127.0.0.1 made now, written to <dir> "
                       "(fake-live-cert.pem) for the client to trust."),
        QStringLiteral("dir"));
    parser.addOption(port_option);
    parser.addOption(scenario_option);
    parser.addOption(key_option);
    parser.addOption(tls_option);
    parser.process(app);

    nlohmann::json scenario = nlohmann::json::object();
    if (parser.isSet(scenario_option)) {
        QFile file(parser.value(scenario_option));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(parser.value(scenario_option)));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        scenario = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (scenario.is_discarded()) {
            std::fprintf(stderr, "invalid scenario JSON\n");
            return 2;
        }
    }
    FakeLiveServer server(scenario);
    if (parser.isSet(key_option))
        server.set_api_key(parser.value(key_option));
    if (parser.isSet(tls_option)) {
        QString error;
        const auto identity = FakeLiveServer::make_tls_identity(parser.value(tls_option), &error);
        if (!identity) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        server.use_tls(*identity);
    }
    const quint16 port = server.listen(quint16(parser.value(port_option).toUInt()));
    if (port == 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(server.url()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
