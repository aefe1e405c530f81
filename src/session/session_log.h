#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.session": connect, setup, goAway,
// close codes, reconnects and their waits. Never a credential, a header or a
// URL with a key. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(session_log)
