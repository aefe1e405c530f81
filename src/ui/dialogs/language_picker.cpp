/*
 * Keeps an ordered list of chosen languages and shows it as removable chips beside a field with
 * completion. Every change to the choice edits chosen_ or excluded_ first and then runs refresh,
 * which rebuilds the chips, the names on offer, the count and the field's state from those two,
 * and emits changed. The widgets are therefore only a picture of the lists and are not read back,
 * except for the text being typed.
 */
#include "ui/dialogs/language_picker.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace dialogs {
namespace {

const QString ADD_PLACEHOLDER = QStringLiteral("Add language…");
const QString FULL_PLACEHOLDER = QStringLiteral("Remove one to add another");

} // namespace

LanguagePicker::LanguagePicker(QStringList languages, int limit, QWidget* parent)
    : QWidget(parent)
    , languages_(std::move(languages))
    , limit_(limit)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    chips_ = new QHBoxLayout;
    chips_->setSpacing(6);
    // This stretch stays the last item of the row for good: refresh clears the items before it and
    // inserts the chips ahead of it, which keeps them to the left.
    chips_->addStretch(1);
    column->addLayout(chips_);

    auto* add_row = new QHBoxLayout;
    add_row->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setAccessibleName(QStringLiteral("Add a language to translate into"));
    field_->setClearButtonEnabled(true);
    field_->setMinimumWidth(field_->fontMetrics().averageCharWidth() * 22);
    offered_ = new QStringListModel(this);
    completer_ = new QCompleter(offered_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setMaxVisibleItems(8);
    field_->setCompleter(completer_);
    add_row->addWidget(field_);
    count_ = new QLabel(this);
    add_row->addWidget(count_);
    add_row->addStretch(1);
    column->addLayout(add_row);

    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& name) {
        if (add(name))
            field_->clear();
    });
    connect(field_, &QLineEdit::returnPressed, this, &LanguagePicker::add_typed);
    refresh();
}

// Runs on Enter. An exact match ends the search and replaces an earlier partial one: with
// "Malayalam" and "Malay" on offer, typing "malay" first notes "Malayalam" and then settles on
// "Malay". When add refuses the name, the text stays in the field.
void LanguagePicker::add_typed()
{
    const QString typed = field_->text().trimmed();
    if (typed.isEmpty())
        return;
    // The name as typed, else the first one offered that holds the text.
    QString name;
    for (const QString& candidate : offered_->stringList()) {
        if (candidate.compare(typed, Qt::CaseInsensitive) == 0) {
            name = candidate;
            break;
        }
        if (name.isEmpty() && candidate.contains(typed, Qt::CaseInsensitive))
            name = candidate;
    }
    if (add(name)) {
        completer_->popup()->hide();
        field_->clear();
    }
}

// Filters against excluded_ as it is now, so call set_excluded first; a name excluded later is
// dropped and its place stays empty. Emits changed even when the list ends up the same.
void LanguagePicker::set_chosen(const QStringList& names)
{
    chosen_.clear();
    for (const QString& name : names)
        if (languages_.contains(name) && name != excluded_ && !chosen_.contains(name)
            && chosen_.size() < limit_)
            chosen_ << name;
    refresh();
}

// The name excluded before is offered again but does not return to the chosen ones.
void LanguagePicker::set_excluded(const QString& name)
{
    excluded_ = name;
    chosen_.removeAll(name);
    refresh();
}

bool LanguagePicker::add(const QString& name)
{
    if (!languages_.contains(name) || name == excluded_ || chosen_.contains(name) || chosen_.size() >= limit_)
        return false;
    chosen_ << name;
    refresh();
    return true;
}

void LanguagePicker::remove(const QString& name)
{
    if (chosen_.removeAll(name) > 0)
        refresh();
}

QToolButton* LanguagePicker::chip(const QString& name) const
{
    for (QToolButton* chip : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (chip->property("language").toString() == name)
            return chip;
    return nullptr;
}

void LanguagePicker::refresh()
{
    // takeAt only detaches the layout item, so the chip and the item are deleted separately, the
    // chip first because the item is what leads to it.
    while (chips_->count() > 1) {
        QLayoutItem* item = chips_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < chosen_.size(); ++i) {
        const QString name = chosen_[i];
        auto* chip = new QToolButton(this);
        chip->setText(name + QStringLiteral("  ✕"));
        chip->setProperty("language", name);
        chip->setAccessibleName(QStringLiteral("Remove %1").arg(name));
        chip->setToolTip(QStringLiteral("Remove %1").arg(name));
        chip->setAutoRaise(false);
        // Deferred: the chip that was clicked is deleted by the removal.
        connect(chip, &QToolButton::clicked, this, [this, name] {
            QMetaObject::invokeMethod(
                this, [this, name] { remove(name); }, Qt::QueuedConnection);
        });
        chips_->insertWidget(i, chip);
    }
    QStringList offered;
    for (const QString& name : languages_)
        if (name != excluded_ && !chosen_.contains(name))
            offered << name;
    offered_->setStringList(offered);
    // With a limit of 4 and 4 chosen, the field is off and the count reads "4 of 4 more
    // languages"; removing one chip turns it on again.
    const bool full = chosen_.size() >= limit_;
    field_->setEnabled(!full);
    field_->setPlaceholderText(full ? FULL_PLACEHOLDER : ADD_PLACEHOLDER);
    count_->setText(QStringLiteral("%1 of %2 more languages").arg(chosen_.size()).arg(limit_));
    emit changed();
}

} // namespace dialogs
