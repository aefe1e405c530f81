/*
 * Opens a message box that deletes itself on close and returns at once; the callback, which may be
 * empty, runs later from the box's finished signal.
 */
#include "ui/dialogs/ai_notice.h"

#include "ui/dialogs/dialog_texts.h"

#include <QMessageBox>

namespace dialogs {

QMessageBox* show_ai_notice(QWidget* parent, std::function<void()> on_closed)
{
    auto* box
        = new QMessageBox(QMessageBox::Information, AI_NOTICE_TITLE, AI_NOTICE_TEXT, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [on_closed = std::move(on_closed)] {
        if (on_closed)
            on_closed();
    });
    box->open();
    return box;
}

} // namespace dialogs
