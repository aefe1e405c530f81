#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.settings": settings file load and
// write problems. Never setting values. Off unless QT_LOGGING_RULES turns them
// on ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(settings_log)
