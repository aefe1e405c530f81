#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.control": the show-control
// listeners' start, stop and port, refused requests by reason, the addresses
// of OSC messages ignored. Never a token, a header or what a request or
// message carries. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(control_log)
