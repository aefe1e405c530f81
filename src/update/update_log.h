#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.update": update check requests and
// results. Off unless QT_LOGGING_RULES turns them on ("dz.*.debug=true"); only
// debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(update_log)
