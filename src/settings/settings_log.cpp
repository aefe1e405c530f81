#include "settings/settings_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(settings_log, "dz.settings", QtWarningMsg)
