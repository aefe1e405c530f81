#include "app/dependency_check.h"
#include "app/translation_display.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (const auto missing = missing_dependencies(); !missing.empty()) {
        std::fputs(missing_dependencies_message(missing).toUtf8().constData(), stdout);
        return 0;
    }
    TranslationDisplay display;
    return display.run();
}
