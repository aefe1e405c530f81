#pragma once

#include "settings/config.h"
#include "settings_editor/editor_command.h"
#include "settings_editor/secret_access.h"
#include "settings_editor/settings_values.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

class KeychainThread;
class SettingsFile;

namespace dialogs {

// Everything the settings dialog reads when it opens. The application fills
// it from its own sources (settings map, language table, audio library).
struct SettingsDialogInputs {
    Json config = Json::object(); // the in-memory settings map; never changed
    QStringList languages; // the target languages, sorted
    std::vector<AudioDevice> inputs; // devices with at least one input channel, by index
    std::vector<AudioDevice> outputs; // devices with at least one output channel, by index
    std::optional<int> default_output; // the system's default output device
    QStringList lan_addresses; // this computer's IPv4 addresses on a network (show control's choice)
    // The application's settings file, which the start button merge-writes.
    // Not owned; outlives the dialog.
    const SettingsFile* settings_file = nullptr;
    QString blocklist_path; // the user blocklist file
    QString glossary_path; // the glossary file
    std::optional<settings_editor::EditorCommand> editor; // the system editor when absent
    settings_editor::SecretAccess secrets; // the system keychain
    // Where keychain calls run: the application's one keychain thread.
    // Required; it must outlive the dialog.
    KeychainThread* keychain_thread = nullptr;
    // How long Start waits for the keychain to take the typed secrets before
    // the dialog closes without them (a hung keychain must not hold a modal
    // window over the main one).
    std::chrono::milliseconds keychain_wait{8000};
};

} // namespace dialogs
