#pragma once

#include <QString>

namespace dialogs {

// The built-in user guide shown by the "? Help" window, unchanged.
extern const QString HELP_TEXT;

} // namespace dialogs
