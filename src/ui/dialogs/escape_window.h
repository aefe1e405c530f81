#pragma once

#include <QKeyEvent>
#include <QWidget>

namespace dialogs {

// A top-level window of the main window's that Escape closes, as every
// auxiliary window does.
class EscapeWindow : public QWidget {
public:
    explicit EscapeWindow(QWidget* owner)
        : QWidget(owner, Qt::Window)
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
            close();
        else
            QWidget::keyPressEvent(event);
    }
};

} // namespace dialogs
