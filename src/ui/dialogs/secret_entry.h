#pragma once

#include "settings_editor/secret_access.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialogs {

// A masked entry for one keychain secret. It never shows a stored secret:
// it starts empty and only says whether one is stored. Typing a value stores
// it on Start; "Remove" deletes the stored one on Start; an empty entry
// leaves the keychain as it is. UI thread.
class SecretEntry : public QWidget {
    Q_OBJECT
public:
    SecretEntry(const QString& label, QString key, QString unavailable_hint, QWidget* parent);

    // What the keychain said when the dialog opened.
    void set_presence(const settings_editor::SecretPresence& presence);
    // The change Start applies.
    settings_editor::SecretEdit edit() const;

    QLineEdit* entry() const { return entry_; }
    QPushButton* remove_button() const { return remove_; }
    QLabel* state_label() const { return state_; }

private:
    void show_state();

    QString key_;
    QString unavailable_hint_;
    QLineEdit* entry_;
    QPushButton* remove_;
    QLabel* state_;
    std::optional<settings_editor::SecretPresence> presence_;
    bool remove_pending_ = false;
};

} // namespace dialogs
