#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.captions": blocklist file problems.
// Never caption text. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(captions_log)
