#include "control/control_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(control_log, "dz.control", QtWarningMsg)
