/*
 * Answers the version and help switches as plain text, and finds the data folder of an installed
 * copy by looking at places relative to the program's directory.
 */
#include "app/command_line.h"

#include "base/product.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <string_view>

std::optional<EarlyExit> early_exit(int argc, const char* const* argv)
{
    const std::string name = product::APP_NAME.toStdString();
    const std::string version = product::APP_VERSION.toStdString();
    // Starts at 1 because argv[0] is the program's name, and returns at the first match: "-h -v"
    // gives the help, not the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version" || arg == "-v")
            return EarlyExit{name + " " + version + "\n"};
        if (arg == "--help" || arg == "-h")
            return EarlyExit{"Usage: devidaz-azod [--version | --help]\n\n" + name + " " + version
                + " shows live translated captions of one audio input: in its window, full screen,\n"
                  "on a local web page for OBS or ProPresenter, in ProPresenter and online.\n\n"
                  "  -v, --version  print the version and exit\n"
                  "  -h, --help     print this help and exit\n\n"
                  "Settings: ~/.devidaz-azod-config.json (written by the program).\n"
                  "The Gemini API key is kept in the system keychain; without one, set GEMINI_API_KEY.\n"
                  "Guide: "
                + web::TUTORIAL_PAGE.toStdString() + "\n"};
    }
    return std::nullopt;
}

QString packaged_resource_dir()
{
    const QDir program(QCoreApplication::applicationDirPath());
    // For a program in /usr/bin the first candidate is /usr/bin/../share/devidaz-azod, which
    // cleanPath shortens to /usr/share/devidaz-azod. A folder without assets/ is passed over, so
    // an unrelated directory of that name does not count.
    for (const QString& candidate :
        {QStringLiteral("../share/devidaz-azod"), QStringLiteral("../Resources")}) {
        if (QFileInfo(program.filePath(candidate + QStringLiteral("/assets"))).isDir())
            return QDir::cleanPath(program.filePath(candidate));
    }
    return {};
}
