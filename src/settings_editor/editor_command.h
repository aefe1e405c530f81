#pragma once

#include <QString>
#include <QStringList>

namespace settings_editor {

// A program and its arguments, started directly (never through a shell).
struct EditorCommand {
    QString program;
    QStringList arguments;
};

enum class Platform { mac, windows, other };
Platform this_platform();

// The system's text editor on `path`: "open -t" on macOS, "notepad.exe" on
// Windows, "xdg-open" elsewhere. Pure.
EditorCommand editor_command(const QString& path, Platform platform = this_platform());

} // namespace settings_editor
