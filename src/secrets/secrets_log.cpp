#include "secrets/secrets_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(secrets_log, "dz.secrets", QtWarningMsg)
