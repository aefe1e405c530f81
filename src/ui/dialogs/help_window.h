#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace dialogs {

// The "? Help" window: HELP_TEXT, read-only, in the mono font with a
// scroll bar; Escape closes it. Each call opens another window, owned by
// `owner` (so it goes with the main window) and deleted when closed. UI thread.
QWidget* show_help(QWidget* owner);

// The text widget of a help window made by show_help.
QPlainTextEdit* help_text_view(QWidget* help_window);

} // namespace dialogs
