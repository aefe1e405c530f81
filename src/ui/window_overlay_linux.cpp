/*
 * Always answers with an error and touches neither widget.
 */
#include "ui/window_overlay.h"

tl::expected<void, QString> set_window_transparent(QWidget*, QWidget*, bool)
{
    return tl::unexpected(QStringLiteral("overlay not supported on this OS"));
}
