#include "update/update_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(update_log, "dz.update", QtWarningMsg)
