#pragma once

#include "secrets/control_token.h"
#include "settings_editor/secret_access.h"
#include "ui/dialogs/message_boxes.h"

#include <QWidget>

class KeychainThread;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings_editor {
struct SettingsForm;
} // namespace settings_editor

namespace dialogs {

struct SettingsDialogInputs;

// Tab "Control": show control from a Stream Deck (Companion), a lighting desk
// or a script, by HTTP with a token and by OSC. The token is never shown and
// never kept here: "Copy" and "New token" fetch or make it on the keychain
// thread and write it there at once (not at Start), since the operator pastes
// it into a control surface straight away. UI thread.
class ControlTab : public QWidget {
    Q_OBJECT
public:
    ControlTab(const SettingsDialogInputs& inputs, MessageBoxes boxes, QWidget* parent);

    void fill(settings_editor::SettingsForm& form) const;
    // What the keychain said when the dialog opened.
    void set_token_presence(const settings_editor::SecretPresence& presence);

    // The command of "Copy": the stored token on the clipboard, one made and
    // stored first when there is none.
    void copy_token();
    // The command of "New token": after the operator agrees, a new token in
    // place of the stored one.
    void replace_token();

    QCheckBox* control_enabled = nullptr;
    QLineEdit* control_port = nullptr;
    QCheckBox* osc_enabled = nullptr;
    QLineEdit* osc_port = nullptr;
    QCheckBox* control_allow_lan = nullptr;
    QCheckBox* osc_allow_lan = nullptr;
    QComboBox* control_interface = nullptr; // its items' data: the address, empty for every network
    QLabel* token = nullptr; // masked, or what stands for a missing token
    QPushButton* copy = nullptr;
    QPushButton* new_token = nullptr;
    QLabel* token_note = nullptr; // what the last token action did, or why it failed

private:
    enum class TokenAction { copy, replace };
    void run_token(TokenAction action);
    void token_answered(TokenAction action, const secrets::ControlToken& answer);
    enum class Note { plain, trouble };
    void show_note(const QString& text, Note kind = Note::plain);
    void set_buttons_enabled(bool enabled);

    MessageBoxes boxes_;
    settings_editor::SecretAccess access_;
    KeychainThread* keychain_thread_;
};

} // namespace dialogs
