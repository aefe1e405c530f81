#include "settings_editor/settings_form.h"

#include "settings_editor/settings_values.h"

namespace settings_editor {
namespace {

std::string u8(const QString& text)
{
    return settings::utf8(text);
}

} // namespace

std::optional<Json> build_settings_result(const SettingsForm& form)
{
    if (!form.input_label)
        return std::nullopt;
    const LabelParts input = split_device_label(*form.input_label);
    if (!input.index)
        return std::nullopt;

    using namespace settings;
    Json result = Json::object();
    result[DEVICE_INDEX.name] = *input.index;
    if (!form.keep_saved_input) {
        result[AUDIO_IN_DEVICE.name] = *input.index;
        result[AUDIO_IN_NAME.name] = u8(input.name);
    }
    result[SOURCE_LANGUAGE.name] = u8(form.source_language);
    result[TARGET_LANGUAGE.name] = u8(form.target_language);
    Json extras = Json::array();
    for (const QString& name : form.extra_target_languages) {
        if (name != form.target_language)
            extras.push_back(u8(name));
    }
    result[EXTRA_TARGET_LANGUAGES.name] = std::move(extras);
    result[PROFANITY_FILTER.name] = form.profanity_filter;
    result[RULES.name] = u8(rules_value(form.rules));
    result[PP_ENABLED.name] = form.pp_enabled;
    result[PP_HOST.name] = u8(host_value(form.pp_host));
    result[PP_PORT.name] = u8(port_value(form.pp_port, fallback_text(PP_PORT)));
    result[PP_MAX_CHARS.name] = max_chars_value(form.pp_max_chars);
    result[PP_TARGET.name] = u8(form.pp_target);
    result[PP_STAGE_LANGUAGE.name] = u8(form.pp_stage_language);
    result[PP_AUDIENCE_LANGUAGE.name] = u8(form.pp_audience_language);
    result[PP_LAYOUT.name] = u8(form.pp_layout);
    result[CAPTION_SCREEN_LAYOUT.name] = u8(form.caption_screen_layout);
    // Typed as text: a whole number within the range, the default otherwise.
    const Json chars(u8(form.caption_screen_chars));
    result[CAPTION_SCREEN_CHARS.name] = CAPTION_SCREEN_CHARS.rule.read(&chars);
    result[OBS_ENABLED.name] = form.obs_enabled;
    result[OBS_PORT.name] = u8(port_value(form.obs_port, fallback_text(OBS_PORT)));
    result[OBS_CAPTIONS_ENABLED.name] = form.obs_captions_enabled;
    result[OBS_CAPTIONS_HOST.name] = u8(host_value(form.obs_captions_host));
    result[OBS_CAPTIONS_PORT.name] = u8(port_value(form.obs_captions_port, fallback_text(OBS_CAPTIONS_PORT)));
    result[OBS_CAPTIONS_LANGUAGE.name] = u8(form.obs_captions_language);
    result[CLOUD_OVERLAY_ENABLED.name] = form.cloud_overlay_enabled;
    result[SELF_RELAY_ENABLED.name] = form.self_relay_enabled;
    result[SELF_RELAY_ADDRESS.name] = u8(form.self_relay_address.trimmed());
    result[SELF_RELAY_EVENT.name] = u8(form.self_relay_event.trimmed());
    result[YOUTUBE_CAPTIONS_ENABLED.name] = form.youtube_captions_enabled;
    result[YOUTUBE_CAPTIONS_LANGUAGE.name] = u8(form.youtube_captions_language);
    result[EVENT_NAME.name] = u8(form.event_name.trimmed());
    result[TRANSCRIPTS_ENABLED.name] = form.transcripts_enabled;
    result[TRANSCRIPTS_FOLDER.name] = u8(form.transcripts_folder);
    result[CONTROL_ENABLED.name] = form.control_enabled;
    result[CONTROL_PORT.name] = u8(port_value(form.control_port, fallback_text(CONTROL_PORT)));
    result[CONTROL_ALLOW_LAN.name] = form.control_allow_lan;
    result[CONTROL_INTERFACE.name] = u8(form.control_interface.trimmed());
    result[OSC_ENABLED.name] = form.osc_enabled;
    result[OSC_PORT.name] = u8(port_value(form.osc_port, fallback_text(OSC_PORT)));
    result[OSC_ALLOW_LAN.name] = form.osc_allow_lan;
    result[AUDIO_OUT_ENABLED.name] = form.audio_out_enabled;
    if (!form.keep_saved_output) {
        const LabelParts output = form.output_label ? split_device_label(*form.output_label) : LabelParts{};
        result[AUDIO_OUT_DEVICE.name] = output.index ? Json(*output.index) : Json(nullptr);
        result[AUDIO_OUT_NAME.name] = output.index ? u8(output.name) : std::string();
    }
    result[NOISE_GATE.name] = form.noise_gate;
    result[GATE_THRESHOLD.name] = threshold_value(form.gate_threshold);
    return result;
}

} // namespace settings_editor
