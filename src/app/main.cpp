#include "app/command_line.h"
#include "app/dependency_check.h"
#include "app/translation_display.h"

#include "base/threads/let_go_threads.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    // Before the application object: these need no display.
    if (const auto answer = early_exit(argc, argv)) {
        std::fputs(answer->text.c_str(), stdout);
        return answer->status;
    }
    QApplication application(argc, argv);
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("devidaz-azod"));
    if (const auto missing = missing_dependencies(); !missing.empty()) {
        std::fputs(missing_dependencies_message(missing).toUtf8().constData(), stdout);
        return 0;
    }
    int status = 0;
    {
        TranslationDisplay::Options options;
        options.resource_dir = packaged_resource_dir();
        TranslationDisplay display(std::move(options));
        status = display.run();
    }
    // A thread let go at quit may still be inside a sound or keychain
    // library; the exit would unload it under the thread. The process ends
    // without that teardown then (what must be saved is saved by now).
    if (LetGoThreads::running() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
