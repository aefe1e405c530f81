#include "ui/dialogs/dialog_layout.h"

#include "ui/dialogs/dialog_texts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace dialogs {

int chars_wide(const QWidget* widget, int chars)
{
    return widget->fontMetrics().averageCharWidth() * chars;
}

void add_field(QBoxLayout* tab, const QString& label, QWidget* widget, int label_chars, int space_above)
{
    tab->addSpacing(space_above);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* caption = new QLabel(label, tab->parentWidget());
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setFixedWidth(chars_wide(caption, label_chars));
    caption->setBuddy(widget);
    row->addWidget(caption);
    row->addWidget(widget, 1);
    tab->addLayout(row);
}

QLineEdit* narrow_entry(QWidget* parent, int chars, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setFixedWidth(
        chars_wide(edit, chars) + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4);
    return edit;
}

void add_labelled(QHBoxLayout* row, QWidget* parent, const QString& text, QWidget* widget, int gap_after)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(widget);
    row->addWidget(label);
    row->addSpacing(4);
    row->addWidget(widget);
    row->addSpacing(gap_after);
}

QLabel* add_hint(QBoxLayout* tab, const QString& text)
{
    tab->addSpacing(2);
    auto* hint = new QLabel(text, tab->parentWidget());
    hint->setWordWrap(true);
    hint->setMaximumWidth(HINT_WRAP);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(MUTED));
    tab->addWidget(hint);
    return hint;
}

void add_separator(QBoxLayout* tab, int space)
{
    tab->addSpacing(space);
    auto* line = new QFrame(tab->parentWidget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    tab->addWidget(line);
    tab->addSpacing(space);
}

QString as_written(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace dialogs
