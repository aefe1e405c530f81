#include "outputs/outputs_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(outputs_log, "dz.outputs", QtWarningMsg)
