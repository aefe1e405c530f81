#include "ui/window_overlay.h"

std::optional<QString> set_window_transparent(QWidget*, QWidget*, bool)
{
    return QStringLiteral("overlay not supported on this OS");
}
