// Prints the time from process start to the main window being shown and the
// resident memory after start. Run under a display (Xvfb) with a release build.
#include "app/translation_display.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Milliseconds since the kernel started this process.
double ms_since_process_start()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble(); // field 22: starttime
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    TranslationDisplay::Options options;
    options.settings_path = home.filePath(QStringLiteral("settings.json"));
    TranslationDisplay display(options);
    QObject::connect(display.root(), &MainWindow::first_shown, &app, [&] {
        const double shown_ms = ms_since_process_start();
        QTimer::singleShot(1000, &app, [shown_ms] {
            std::printf("startup: window shown %.0f ms after process start; resident memory %.1f MB\n",
                shown_ms, resident_kib() / 1024.0);
            QCoreApplication::quit();
        });
    });
    return display.run();
}
