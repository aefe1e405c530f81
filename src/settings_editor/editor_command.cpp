/*
 * Picks the program that opens a text file on each platform; the path stays a separate argument,
 * so spaces in it need no quoting.
 */
#include "settings_editor/editor_command.h"

namespace settings_editor {

Platform this_platform()
{
#if defined(Q_OS_MACOS)
    return Platform::mac;
#elif defined(Q_OS_WIN)
    return Platform::windows;
#else
    return Platform::other;
#endif
}

EditorCommand editor_command(const QString& path, Platform platform)
{
    switch (platform) {
    case Platform::mac:
        // "-t" forces the default text editor, whatever application the file's type is tied to.
        return {QStringLiteral("open"), {QStringLiteral("-t"), path}};
    case Platform::windows:
        return {QStringLiteral("notepad.exe"), {path}};
    case Platform::other:
        break;
    }
    return {QStringLiteral("xdg-open"), {path}};
}

} // namespace settings_editor
