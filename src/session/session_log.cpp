#include "session/session_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(session_log, "dz.session", QtWarningMsg)
