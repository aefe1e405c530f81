// Prints figures of a live session over loopback (not a test: nothing is asserted).
//  1. Latency from the fake server sending an outputTranscription to the
//     on_transcript callback on the session thread (p50/p99).
//  2. CPU share of this process while a session captures from the default
//     input and streams to a fake server running in another process;
//  3. the growth of this process's memory when the service announces a
//     2 GiB frame and sends 256 MiB of it.
// Run inside scripts/with-test-env, from a Release build.
#include "fake_live_server.h"

#include "audio/audio_devices.h"
#include "base/run_flags.h"
#include "base/ui_message.h"
#include "session/session_controller.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Serves this thread's events (the in-process fake server) for `ms`, sleeping in the loop.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int default_input()
{
    const auto list = list_audio_devices();
    if (list) {
        for (const auto& d : list->inputs()) {
            if (d.name == QStringLiteral("default"))
                return d.index;
        }
    }
    return 0;
}

struct Run {
    RunFlags flags;
    UiQueue queue;
    Config config;
    std::atomic<double> gain{1.0};
    std::atomic<double> level{0.0};
    std::atomic<bool> muted{false};
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::vector<Clock::time_point> received;
    std::unique_ptr<SessionController> controller;

    explicit Run(const QString& url)
    {
        config.set(settings::LIVE_API_URL.name, url.toStdString());
        SessionCallbacks callbacks;
        callbacks.on_transcript = [this](const QString&) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex);
            received.push_back(now);
        };
        // The key comes at once, through the runner's loop.
        auto credential = [](QObject* context, std::function<void(Credential)> done) {
            QMetaObject::invokeMethod(
                context,
                [done] {
                    done(Credential{QStringLiteral("bench-key"), {}});
                },
                Qt::QueuedConnection);
        };
        SessionEnvironment env{flags, queue, config, gain, level, muted, ready, callbacks, credential};
        controller = std::make_unique<SessionController>(env);
    }
    void start()
    {
        flags.is_running = true;
        controller->start(++flags.run_gen, default_input(), AUTO_DETECT, QStringLiteral("German"));
    }
    ~Run()
    {
        flags.is_running = false;
        controller.reset();
    }
};

void latency()
{
    FakeLiveServer server;
    server.listen();
    Run run(server.url());
    run.start();
    QElapsedTimer t;
    t.start();
    while (!run.ready.load() && t.elapsed() < 10000)
        pump(10);
    if (!run.ready.load()) {
        std::printf("latency: session did not come up\n");
        return;
    }
    const int n = 1000;
    std::vector<Clock::time_point> sent;
    const QByteArray message = R"({"serverContent":{"outputTranscription":{"text":" word"}}})";
    for (int i = 0; i < n; ++i) {
        sent.push_back(Clock::now());
        server.send_to_all(message);
        pump(5);
    }
    pump(200);
    std::vector<double> us;
    {
        std::lock_guard lock(run.mutex);
        for (std::size_t i = 0; i < std::min(sent.size(), run.received.size()); ++i)
            us.push_back(std::chrono::duration<double, std::micro>(run.received[i] - sent[i]).count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty())
        return;
    std::printf("transcript latency over loopback (%zu messages): p50 %.0f us, p99 %.0f us, max %.0f us\n",
        us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

void cpu(int seconds)
{
    QProcess server;
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/fake-live-server"),
        {QStringLiteral("--port"), QStringLiteral("0")});
    if (!server.waitForReadyRead(5000)) {
        std::printf("cpu: fake-live-server did not start\n");
        return;
    }
    const QString url = QString::fromUtf8(server.readLine()).trimmed();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Welcome to this evening's service; please find a seat and join us in song. ");
    QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text});
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic"), wav});
    {
        Run run(url);
        run.start();
        pump(2000); // connected, capturing
        const double cpu0 = cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        pump(seconds * 1000);
        const double used = cpu_seconds() - cpu0;
        const double elapsed = double(wall.elapsed()) / 1000.0;
        std::printf("session with capture and streaming: %.2f s CPU in %.1f s wall = %.2f %% of one core "
                    "(includes this program's idle event loop)\n",
            used, elapsed, 100.0 * used / elapsed);
    }
    player.kill();
    player.waitForFinished(1000);
    server.kill();
    server.waitForFinished(1000);
}

long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The service in a process of its own, so that what it holds to send does
// not count in this process's memory.
void huge_frame()
{
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("huge.json"));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(R"({"connections":[
        {"steps":[{"after_ms":2000,"huge_frame_bytes":2147483648,"sent_bytes":268435456}]},
        {"steps":[]}]})");
    file.close();
    QProcess server;
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/fake-live-server"),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"), scenario});
    if (!server.waitForReadyRead(5000)) {
        std::printf("huge frame: fake-live-server did not start\n");
        return;
    }
    Run run(QString::fromUtf8(server.readLine()).trimmed());
    run.start();
    QElapsedTimer t;
    t.start();
    // Live (memory taken once it has settled), lost to the frame, live
    // again on the next connection.
    int phase = 0;
    long before = 0;
    while (phase < 3 && t.elapsed() < 20000) {
        if (run.ready.load() == (phase % 2 == 0) && ++phase == 1) {
            pump(1000);
            before = status_kb("VmRSS:");
        }
        pump(5);
    }
    const long after = status_kb("VmRSS:");
    std::printf("a 2 GiB frame announced, 256 MiB of it sent: %s after %lld ms; RSS %ld kB before, %ld kB "
                "after (growth %ld kB), peak %ld kB\n",
        phase == 3 ? "refused, live again on the next connection" : "NOT refused", t.elapsed(), before, after,
        after - before, status_kb("VmHWM:"));
    server.kill();
    server.waitForFinished(1000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    latency();
    huge_frame();
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    cpu(seconds);
    return 0;
}
