// e2e_peers: the outside world of one end-to-end run in one process. It
// serves the fake Live API (a scenario file), a fake ProPresenter that lists
// one Message, and a fake caption relay, prints their addresses as one JSON
// line, then streams events as JSON lines on stdout and answers commands on
// stdin, one per line:
//   report  one JSON line with what every peer received, and what the Live
//           API's audio covered of the time-coded signal ("coverage"), what
//           the service answered for of it ("translated_coverage") and what it
//           took but never answered for ("untranslated"), also by language
//   cut     goAway and close 1011 on every open Live API connection
//   drop    close 1011 without a goAway on every open Live API connection
//   goaway T [MS]  goAway with timeLeft T ("10s"; "-": none) on every open
//           Live API connection, close 1011 when T is up or after MS
//   stall   every open Live API connection stops reading and answering
//   quit    ends the program
// --pp-status / --relay-status make every answer of that peer carry that HTTP
// status, --pp-delay-ms / --relay-delay-ms make every answer that late.
// Times are steady-clock nanoseconds (CLOCK_MONOTONIC, the clock of Python's
// time.monotonic_ns), so a test script can set them against its own.
//
// With --relay-credential-file F the credential in F is put into the user's
// keychain under the relay's entry, the way the settings dialog stores it,
// and removed again on quit. The credential itself is never printed.
// --api-key-file F does the same with a Gemini API key, which then is the only
// one the fake Live API accepts; --obs-password-file F with the OBS WebSocket
// password of the stream captions; --self-relay-token-file F with the
// publish token of a self-hosted devidaz-relay.
//
// --youtube-cid C puts the fake caption ingestion endpoint's URL, with the cid
// C, into the keychain under the YouTube captions entry (removed on quit);
// --youtube-faults N fails its first N POSTs: a server fault (500) and a
// connection dropped before the answer ends, in turn. Its requests are reported with their seq and whether
// the cid came along, never the cid.
//
// --write-time-code F --seconds S [--rate R] only writes S seconds of the
// time-coded signal (time_code.h) as a 16-bit mono WAV file at R Hz (48000)
// to F and ends: the microphone's input for a coverage run.
#include "fake_live_server.h"
#include "recording_http_server.h"
#include "secrets/secret_store.h"
#include "time_code.h"

#include <nlohmann/json.hpp>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using json = nlohmann::json;

namespace {

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void emit_line(const json& line)
{
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

long long ns_of(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

json http_requests(const RecordingHttpServer& server, const std::string& expected_authorization)
{
    json out = json::array();
    for (const auto& r : server.requests()) {
        out.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body},
            {"content_type", r.content_type}, {"t_ns", ns_of(r.at)},
            {"authorized", !expected_authorization.empty() && r.authorization == expected_authorization}});
    }
    return out;
}

// The ingestion endpoint's POSTs: the seq of each, whether it came with the
// cid, and when it arrived by the wall clock too (milliseconds since the epoch,
// the clock of the body's timestamp).
json youtube_posts(const RecordingHttpServer& server, const std::string& cid)
{
    const auto wall_now = std::chrono::system_clock::now();
    const auto steady_now = std::chrono::steady_clock::now();
    json out = json::array();
    for (const auto& r : server.requests()) {
        const auto wall
            = wall_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - r.at);
        const QUrlQuery query(QUrl(QString::fromStdString("http://h" + r.target)));
        out.push_back(
            {{"method", r.method}, {"path", r.path}, {"body", r.body}, {"content_type", r.content_type},
                {"t_ns", ns_of(r.at)}, {"seq", query.queryItemValue(QStringLiteral("seq")).toLongLong()},
                {"cid_ok", query.queryItemValue(QStringLiteral("cid")).toStdString() == cid},
                {"wall_ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()}});
    }
    return out;
}

json live_records(const FakeLiveServer& server)
{
    json out = json::array();
    for (const auto& r : server.records()) {
        json setup = nullptr;
        if (r.setup)
            setup = *r.setup;
        json handles = json::array();
        for (const auto& handle : r.issued_handles)
            handles.push_back(handle.toStdString());
        out.push_back({{"path", r.path.toStdString()}, {"query_empty", r.query.isEmpty()},
            {"credential_ok", r.credential_ok}, {"setup", setup}, {"messages", r.messages},
            {"audio_chunks", r.audio_chunks}, {"silent_chunks", r.silent_chunks},
            {"nonsilent_chunks", r.nonsilent_chunks}, {"audio_bytes", r.audio_bytes}, {"closed", r.closed},
            {"close_code", r.close_code}, {"resumption_requested", r.resumption_requested},
            {"resume_handle", r.resume_handle.toStdString()}, {"resume_handle_known", r.resume_handle_known},
            {"issued_handles", handles}, {"session", r.session}, {"stalled", r.stalled},
            {"audio_stream_ended", r.audio_stream_ended}});
    }
    return out;
}

// Signal seconds; spans as [start, end] pairs.
json coverage_json(const time_code::Coverage& c)
{
    return {{"covered_s", c.covered_s}, {"first_s", c.first_s}, {"last_s", c.last_s}, {"holes", c.holes},
        {"hole_s", c.hole_s}, {"overlaps", c.overlaps}, {"overlap_s", c.overlap_s}, {"chunks", c.chunks},
        {"chunks_without_signal", c.chunks_without_signal}};
}

// Signal seconds received but never answered for.
json gaps_json(const time_code::Gaps& g)
{
    return {{"spans", g.spans}, {"total_s", g.total_s}};
}

// The signal as a 16-bit mono PCM WAV file.
bool write_time_code_wav(const QString& path, double seconds, int rate)
{
    const std::vector<char> wav = time_code::wav_file(seconds, rate);
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(wav.data(), qint64(wav.size())) == qint64(wav.size());
}

std::optional<QString> read_text_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake peers of an end-to-end run"));
    parser.addHelpOption();
    const QCommandLineOption scenario_option(
        QStringLiteral("scenario"), QStringLiteral("Live API scenario JSON file."), QStringLiteral("file"));
    const QCommandLineOption credential_option(QStringLiteral("relay-credential-file"),
        QStringLiteral("File holding the relay credential to store in the keychain."),
        QStringLiteral("file"));
    const QCommandLineOption api_key_option(QStringLiteral("api-key-file"),
        QStringLiteral("File holding the Gemini API key to store in the keychain."), QStringLiteral("file"));
    const QCommandLineOption obs_password_option(QStringLiteral("obs-password-file"),
        QStringLiteral("File holding the OBS WebSocket password to store in the keychain."),
        QStringLiteral("file"));
    const QCommandLineOption message_option(QStringLiteral("pp-message"),
        QStringLiteral("Name of the ProPresenter Message listed (default Translation)."),
        QStringLiteral("name"), QStringLiteral("Translation"));
    const QCommandLineOption pp_status_option(QStringLiteral("pp-status"),
        QStringLiteral("HTTP status of every ProPresenter answer."), QStringLiteral("code"));
    const QCommandLineOption pp_delay_option(QStringLiteral("pp-delay-ms"),
        QStringLiteral("Delay of every ProPresenter answer."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption relay_status_option(QStringLiteral("relay-status"),
        QStringLiteral("HTTP status of every relay answer."), QStringLiteral("code"));
    const QCommandLineOption relay_delay_option(QStringLiteral("relay-delay-ms"),
        QStringLiteral("Delay of every relay answer."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption time_code_option(QStringLiteral("write-time-code"),
        QStringLiteral("Only write the time-coded signal as a WAV file."), QStringLiteral("file"));
    const QCommandLineOption seconds_option(
        QStringLiteral("seconds"), QStringLiteral("Length of the signal written."), QStringLiteral("s"));
    const QCommandLineOption rate_option(QStringLiteral("rate"),
        QStringLiteral("Sample rate of the signal written."), QStringLiteral("Hz"), QStringLiteral("48000"));
    parser.addOption(scenario_option);
    parser.addOption(credential_option);
    parser.addOption(api_key_option);
    parser.addOption(obs_password_option);
    const QCommandLineOption self_relay_token_option(QStringLiteral("self-relay-token-file"),
        QStringLiteral("File holding the self-hosted relay's publish token to store in the keychain."),
        QStringLiteral("file"));
    parser.addOption(self_relay_token_option);
    parser.addOption(message_option);
    parser.addOptions({pp_status_option, pp_delay_option, relay_status_option, relay_delay_option});
    parser.addOptions({time_code_option, seconds_option, rate_option});
    const QCommandLineOption youtube_option(QStringLiteral("youtube-cid"),
        QStringLiteral("Store the fake caption ingestion URL with this cid in the keychain."),
        QStringLiteral("cid"));
    const QCommandLineOption youtube_faults_option(QStringLiteral("youtube-faults"),
        QStringLiteral("Fail so many first caption POSTs (a 500, a dropped connection)."),
        QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({youtube_option, youtube_faults_option});
    parser.process(app);

    if (parser.isSet(time_code_option)) {
        const double seconds = parser.value(seconds_option).toDouble();
        const int rate = parser.value(rate_option).toInt();
        if (seconds <= 0.0 || rate <= 0
            || !write_time_code_wav(parser.value(time_code_option), seconds, rate)) {
            std::fprintf(stderr, "cannot write the time-coded signal\n");
            return 2;
        }
        return 0;
    }

    json scenario = json::object();
    if (parser.isSet(scenario_option)) {
        QFile file(parser.value(scenario_option));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the scenario\n");
            return 2;
        }
        const QByteArray bytes = file.readAll();
        scenario = json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (scenario.is_discarded()) {
            std::fprintf(stderr, "invalid scenario JSON\n");
            return 2;
        }
    }

    // Secrets stored for the run, removed again at its end.
    std::vector<QString> stored;
    auto store = [&](const QCommandLineOption& option, const QString& entry) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        const auto value = read_text_file(parser.value(option));
        if (!value || value->isEmpty()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(option.names().front()));
            std::exit(2);
        }
        if (const auto written = secrets::write_secret(entry, *value); !written) {
            std::fprintf(stderr, "keychain write failed: %s\n", qPrintable(written.error()));
            std::exit(3);
        }
        stored.push_back(entry);
        return value;
    };
    std::string expected_authorization;
    if (const auto credential = store(credential_option, secrets::RELAY_CREDENTIAL))
        expected_authorization = "Bearer " + credential->toStdString();
    const auto api_key = store(api_key_option, secrets::GEMINI_API_KEY);
    store(obs_password_option, secrets::OBS_WEBSOCKET_PASSWORD);
    store(self_relay_token_option, secrets::SELF_RELAY_TOKEN);

    FakeLiveServer live(scenario);
    if (api_key)
        live.set_api_key(*api_key);
    if (live.listen() == 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const auto reply_of = [&parser](const QCommandLineOption& status, const QCommandLineOption& delay,
                              int normal_status, std::string body) {
        RecordingHttpServer::Reply reply{normal_status, std::move(body)};
        if (parser.isSet(status)) {
            reply.status = parser.value(status).toInt();
            reply.body.clear();
        }
        reply.delay = std::chrono::milliseconds(parser.value(delay).toInt());
        return reply;
    };
    RecordingHttpServer propresenter;
    propresenter.set_default_reply(reply_of(pp_status_option, pp_delay_option, 204, {}));
    propresenter.set_reply("GET", "/v1/messages",
        reply_of(pp_status_option, pp_delay_option, 200,
            propresenter_messages_json({{parser.value(message_option).toStdString(), {"Caption"}}})));
    RecordingHttpServer relay;
    relay.set_default_reply(reply_of(relay_status_option, relay_delay_option, 204, {}));
    // YouTube answers a caption with its own time.
    RecordingHttpServer youtube;
    youtube.set_default_reply({200, "2027-01-04T12:00:00.000\n", "text/plain"});
    std::vector<RecordingHttpServer::Reply> faults;
    for (int i = 0; i < parser.value(youtube_faults_option).toInt(); ++i) {
        // Every other one closes mid-answer, under a 500: a 200 broken off
        // may rightly count as taken.
        RecordingHttpServer::Reply fault{500, {}};
        fault.drop = i % 2 == 1;
        faults.push_back(fault);
    }
    youtube.queue_replies(faults);
    const std::string youtube_cid = parser.value(youtube_option).toStdString();
    if (parser.isSet(youtube_option)) {
        const QString url = QString::fromStdString(youtube.base_url() + "/closedcaption?cid=" + youtube_cid);
        if (const auto written = secrets::write_secret(secrets::YOUTUBE_CAPTIONS_URL, url); !written) {
            std::fprintf(stderr, "keychain write failed: %s\n", qPrintable(written.error()));
            return 3;
        }
        stored.push_back(secrets::YOUTUBE_CAPTIONS_URL);
    }

    QObject::connect(&live, &FakeLiveServer::client_connected, &app, [](int index) {
        emit_line({{"event", "connected"}, {"conn", index}, {"t_ns", now_ns()}});
    });
    QObject::connect(&live, &FakeLiveServer::setup_received, &app, [](int index) {
        emit_line({{"event", "setup"}, {"conn", index}, {"t_ns", now_ns()}});
    });
    // The goAway of a cut goes out through the same path as transcripts.
    bool cutting = false;
    QObject::connect(&live, &FakeLiveServer::transcript_sent, &app, [&cutting](int index) {
        if (!cutting)
            emit_line({{"event", "transcript"}, {"conn", index}, {"t_ns", now_ns()}});
    });

    auto finish = [&] {
        for (const QString& entry : std::exchange(stored, {}))
            secrets::delete_secret(entry);
        QCoreApplication::quit();
    };

    QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&stdin_notifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // the test script is gone
            stdin_notifier.setEnabled(false);
            finish();
            return;
        }
        pending.append(buffer, std::size_t(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "report") {
                emit_line({{"event", "report"}, {"t_ns", now_ns()}, {"live", live_records(live)},
                    {"coverage", coverage_json(live.coverage())},
                    {"language_coverage",
                        [&live] {
                            json by_language = json::object();
                            for (const auto& [code, coverage] : live.language_coverage())
                                by_language[code] = coverage_json(coverage);
                            return by_language;
                        }()},
                    {"translated_coverage", coverage_json(live.translated_coverage())},
                    {"untranslated", gaps_json(live.untranslated())},
                    {"language_translated",
                        [&live] {
                            json by_language = json::object();
                            const auto untranslated = live.language_untranslated();
                            for (const auto& [code, coverage] : live.language_translated_coverage())
                                by_language[code] = {{"coverage", coverage_json(coverage)},
                                    {"untranslated", gaps_json(untranslated.at(code))}};
                            return by_language;
                        }()},
                    {"propresenter", http_requests(propresenter, {})},
                    {"relay", http_requests(relay, expected_authorization)},
                    {"youtube", youtube_posts(youtube, youtube_cid)}});
            } else if (command == "cut") {
                cutting = true;
                live.send_to_all(QByteArrayLiteral(R"({"goAway": {"timeLeft": "0s"}})"));
                cutting = false;
                live.close_all(1011, FakeLiveServer::DEADLINE_REASON);
                emit_line({{"event", "cut"}, {"t_ns", now_ns()}});
            } else if (command == "drop") {
                live.close_all(1011, FakeLiveServer::DEADLINE_REASON);
                emit_line({{"event", "drop"}, {"t_ns", now_ns()}});
            } else if (command.rfind("goaway ", 0) == 0) {
                std::istringstream words(command.substr(7));
                std::string time_left;
                std::string after;
                words >> time_left >> after;
                bool ok = false;
                int close_after_ms = QString::fromStdString(after).toInt(&ok);
                if (!ok)
                    close_after_ms = -1;
                live.go_away_all(
                    time_left == "-" ? QString() : QString::fromStdString(time_left), close_after_ms);
                emit_line({{"event", "goaway"}, {"t_ns", now_ns()}});
            } else if (command == "stall") {
                live.stall_all();
                emit_line({{"event", "stall"}, {"t_ns", now_ns()}});
            } else if (command == "quit") {
                finish();
            }
        }
    });

    emit_line({{"event", "ready"}, {"live_url", live.url().toStdString()},
        {"propresenter_port", propresenter.port()}, {"relay_url", relay.base_url() + "/caption"}});
    return QCoreApplication::exec();
}
