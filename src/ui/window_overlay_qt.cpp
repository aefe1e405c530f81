#include "ui/window_overlay.h"

#include <QWidget>

// macOS and Windows: the window gets a translucent background and black
// regions are painted transparent, leaving the white caption text.
tl::expected<void, QString> set_window_transparent(QWidget* window, QWidget* caption_area, bool enter)
{
    window->setAttribute(Qt::WA_TranslucentBackground, enter);
    const QString background = enter ? QStringLiteral("transparent") : QStringLiteral("black");
    window->setStyleSheet(QStringLiteral("MainWindow { background: %1; }").arg(background));
    caption_area->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: white; background: %1; border: none; }").arg(background));
    return {};
}
