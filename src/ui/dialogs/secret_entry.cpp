/*
 * Edits one keychain secret without showing the stored value. The state line says the keychain is
 * being checked until set_presence brings its answer, and edit then turns typed text or a pending
 * removal into the change for Start; no keychain call is made here. User typing and the remove
 * mark cancel each other. show_state derives the state line and the button from presence_ and
 * remove_pending_, so it must run after either one changes.
 */
#include "ui/dialogs/secret_entry.h"

#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialogs {

SecretEntry::SecretEntry(const QString& label, QString key, QString unavailable_hint, QWidget* parent)
    : QWidget(parent)
    , key_(std::move(key))
    , unavailable_hint_(std::move(unavailable_hint))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* caption = new QLabel(label, this);
    caption->setFixedWidth(chars_wide(caption, 16));
    entry_ = new QLineEdit(this);
    entry_->setEchoMode(QLineEdit::Password);
    entry_->setAttribute(Qt::WA_InputMethodEnabled, false);
    caption->setBuddy(entry_);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setEnabled(false);
    row->addWidget(caption);
    row->addWidget(entry_, 1);
    row->addWidget(remove_);
    column->addLayout(row);
    state_ = new QLabel(this);
    state_->setWordWrap(true);
    state_->setMaximumWidth(HINT_WRAP);
    state_->setStyleSheet(QStringLiteral("color: %1;").arg(MUTED));
    column->addWidget(state_);

    connect(remove_, &QPushButton::clicked, this, [this] {
        remove_pending_ = !remove_pending_;
        // edit puts typed text before a removal, so the text has to go for the mark to count.
        // clear does not emit textEdited, so the handler below does not undo the mark just set.
        entry_->clear();
        show_state();
    });
    connect(entry_, &QLineEdit::textEdited, this, [this] {
        if (remove_pending_) {
            remove_pending_ = false;
            show_state();
        }
    });
    show_state();
}

void SecretEntry::set_presence(const settings_editor::SecretPresence& presence)
{
    presence_ = presence;
    show_state();
}

settings_editor::SecretEdit SecretEntry::edit() const
{
    settings_editor::SecretEdit edit;
    edit.key = key_;
    // Text typed before the keychain answered may still be in the entry; it is not passed on.
    if (presence_ && presence_->keychain_unavailable)
        return edit;
    // An entry holding only spaces trims to empty and stores nothing.
    const QString typed = entry_->text().trimmed();
    if (!typed.isEmpty()) {
        edit.kind = settings_editor::SecretEdit::Kind::store;
        edit.value = typed;
    } else if (remove_pending_) {
        edit.kind = settings_editor::SecretEdit::Kind::remove;
    }
    return edit;
}

// The order of the tests matters: a pending removal implies a stored key, so it must be tested
// before the stored case or its message would never show.
void SecretEntry::show_state()
{
    QString text;
    bool can_remove = false;
    if (!presence_) {
        text = QStringLiteral("Checking the system keychain…");
    } else if (presence_->keychain_unavailable) {
        // Both values go in with one arg call, so a percent sign in the error text is not taken
        // for a placeholder.
        text = QStringLiteral("The system keychain is not available (%1), so nothing can be stored here. %2")
                   .arg(presence_->error, unavailable_hint_);
        entry_->setEnabled(false);
    } else if (remove_pending_) {
        text = QStringLiteral("The stored key will be removed when you press Start.");
        can_remove = true;
    } else if (presence_->stored) {
        text = QStringLiteral("A key is stored in the system keychain. Type a new one to replace it.");
        can_remove = true;
    } else {
        text = QStringLiteral("No key stored yet.");
    }
    remove_->setEnabled(can_remove);
    remove_->setText(remove_pending_ ? QStringLiteral("Keep") : QStringLiteral("Remove"));
    state_->setText(text);
}

} // namespace dialogs
