#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.control": the OSC receiver's start,
// stop and port, and the addresses of messages it ignores. Never what a
// message carries. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(control_log)
