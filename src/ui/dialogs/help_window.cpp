#include "ui/dialogs/help_window.h"

#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/escape_window.h"
#include "ui/dialogs/help_text.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace dialogs {
namespace {

// A plain text view with inner margins of 16 pixels left and right and 12
// top and bottom around the text, inside the scroll area's frame.
class HelpTextView : public QPlainTextEdit {
public:
    explicit HelpTextView(QWidget* parent)
        : QPlainTextEdit(parent)
    {
        setViewportMargins(16, 12, 16, 12);
        document()->setDocumentMargin(0);
    }
};

} // namespace

QWidget* show_help(QWidget* owner)
{
    auto* window = new EscapeWindow(owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(HELP_TITLE);
    window->resize(680, 640);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new HelpTextView(window);
    text->setObjectName(QStringLiteral("help_text"));
    text->setFont(QFont(MONO_FONT, 12));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setPlainText(HELP_TEXT);
    text->setReadOnly(true);
    layout->addWidget(text);
    window->show();
    return window;
}

QPlainTextEdit* help_text_view(QWidget* help_window)
{
    return help_window->findChild<QPlainTextEdit*>(QStringLiteral("help_text"));
}

} // namespace dialogs
