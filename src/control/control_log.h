#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.control": the control listeners'
// start, stop and port, refused requests by reason. Never a token, a header
// or a request body. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true").
Q_DECLARE_LOGGING_CATEGORY(control_log)
