// The settings dialog, help, first-run notice, update check and guide, as the
// main window opens them.
#include "app/translation_display.h"

#include "audio/audio_devices.h"
#include "base/product.h"
#include "captions/blocklist_file.h"
#include "session/language_table.h"
#include "settings/settings_keys.h"
#include "ui/dialogs/ai_notice.h"
#include "ui/dialogs/help_window.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/update_prompt.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>

namespace {

// Keeps the order of the list and carries over index and name alone.
std::vector<dialogs::AudioDevice> for_dialog(const std::vector<AudioDevice>& devices)
{
    std::vector<dialogs::AudioDevice> out;
    out.reserve(devices.size());
    for (const AudioDevice& d : devices)
        out.push_back({d.index, d.name});
    return out;
}

} // namespace

void TranslationDisplay::show_settings()
{
    dialogs::SettingsDialogInputs inputs;
    inputs.config = *config.snapshot();
    inputs.languages = LANGUAGES_SORTED;
    // When the devices cannot be listed the dialog still opens, with both device lists empty and
    // the default output at its initial value.
    if (const auto devices = list_audio_devices()) {
        inputs.inputs = for_dialog(devices->inputs());
        inputs.outputs = for_dialog(devices->outputs());
        inputs.default_output = devices->default_output;
    }
    // The dialog borrows pointers to this object's members. It lives on this stack frame, so it is
    // gone before they are.
    inputs.settings_file = &settings_file;
    inputs.blocklist_path = captions::BLOCKLIST_FILE();
    inputs.keychain_thread = &keychain_thread;

    dialogs::SettingsDialog dialog(std::move(inputs), root_.get());
    dialog.exec();
    // Without a result map there is nothing to apply, and a run in progress goes on undisturbed.
    if (!dialog.result_map())
        return;
    apply_settings_result(*dialog.result_map());
}

void TranslationDisplay::apply_settings_result(const Json& result)
{
    // The run stops before the settings change, and the outputs and the new run start after it, so
    // that none of them works with a mix of old and new values.
    stop_translation();
    for (const auto& [key, value] : result.items())
        config.set(key, value);
    // Programmatic changes: neither handler runs, so nothing is saved or restarted here.
    root_->lang_menu->setCurrentText(settings::target_language(config));
    root_->speak_chk->setChecked(settings::audio_out_enabled(config));
    propresenter.setup_propresenter(result);
    restart_obs_server();
    cloud_relay.restart_cloud_overlay(config);
    // A set device index starts a run even if none was on before the dialog; without one the
    // display stays stopped.
    if (const auto device = settings::device_index(config))
        start_translation(
            static_cast<int>(*device), settings::source_language(config), settings::target_language(config));
}

void TranslationDisplay::show_help()
{
    dialogs::show_help(root_.get());
}

void TranslationDisplay::open_online_guide()
{
    dialogs::open_online_guide();
}

void TranslationDisplay::_show_ai_notice()
{
    // Opening the notice does not mark it as shown. That happens in this callback, both in config
    // and through _save_config_key().
    dialogs::show_ai_notice(root_.get(), [this] {
        config.set(settings::AI_NOTICE_SHOWN.name, true);
        _save_config_key(settings::AI_NOTICE_SHOWN.name, true);
    });
}

void TranslationDisplay::_check_for_update()
{
    // Assigning a new prompt destroys the one from an earlier check.
    update_prompt_ = std::make_unique<dialogs::UpdatePrompt>(
        root_.get(), [this](const QString& text) { set_status(text); });
    update_prompt_->start(settings::server_base(config), product::APP_VERSION);
}
