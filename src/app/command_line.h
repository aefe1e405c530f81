#pragma once

#include <QString>

#include <optional>
#include <string>

// What `--version` and `--help` print. They are answered before any Qt
// application object exists, so they work without a display.
struct EarlyExit {
    std::string text; // printed on standard output
    int status = 0;
};

// The answer to the first of --version/-v/--help/-h among the arguments, or
// nothing when the program should start. Other arguments are left to Qt. Pure.
std::optional<EarlyExit> early_exit(int argc, const char* const* argv);

// Where the installed program keeps its data files (assets/ for the window
// icon): <prefix>/share/devidaz-azod beside <prefix>/bin (Linux), or
// Contents/Resources beside Contents/MacOS (a macOS bundle), when that folder
// holds assets/; empty otherwise, which keeps the program's own folder.
// Needs the Qt application object.
QString packaged_resource_dir();
