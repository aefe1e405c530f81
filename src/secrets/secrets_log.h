#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.secrets": keychain failures: the
// keychain's reason and the entry's name. Never a value. Off unless
// QT_LOGGING_RULES turns them on ("dz.*.debug=true"); only debug lines are
// written to it.
Q_DECLARE_LOGGING_CATEGORY(secrets_log)
