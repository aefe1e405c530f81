#include "settings_editor/settings_form.h"

#include "settings_editor/settings_values.h"

namespace dialogs {
namespace {

std::string u8(const QString& text)
{
    return settings::utf8(text);
}

} // namespace

std::optional<Json> build_settings_result(const SettingsForm& form, const QString& default_rules)
{
    if (!form.input_label)
        return std::nullopt;
    const LabelParts input = split_device_label(*form.input_label);
    if (!input.index)
        return std::nullopt;

    Json result = Json::object();
    result["device_index"] = *input.index;
    result["audio_in_device"] = *input.index;
    result["audio_in_name"] = u8(input.name);
    result["source_language"] = u8(form.source_language);
    result["target_language"] = u8(form.target_language);
    result["profanity_filter"] = form.profanity_filter;
    result["rules"] = u8(rules_value(form.rules, default_rules));
    result["pp_enabled"] = form.pp_enabled;
    result["pp_host"] = u8(host_value(form.pp_host));
    result["pp_port"] = u8(port_value(form.pp_port, QStringLiteral("1025")));
    result["pp_max_chars"] = max_chars_value(form.pp_max_chars);
    result["pp_target"] = u8(form.pp_target);
    result["obs_enabled"] = form.obs_enabled;
    result["obs_port"] = u8(port_value(form.obs_port, QStringLiteral("8899")));
    result["cloud_overlay_enabled"] = form.cloud_overlay_enabled;
    result["audio_out_enabled"] = form.audio_out_enabled;
    if (form.output_label) {
        const LabelParts output = split_device_label(*form.output_label);
        result["audio_out_device"] = output.index ? Json(*output.index) : Json(nullptr);
    } else {
        result["audio_out_device"] = nullptr;
    }
    result["noise_gate"] = form.noise_gate;
    result["gate_threshold"] = threshold_value(form.gate_threshold);
    return result;
}

} // namespace dialogs
