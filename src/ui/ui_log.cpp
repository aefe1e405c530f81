#include "ui/ui_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(ui_log, "dz.ui", QtWarningMsg)
