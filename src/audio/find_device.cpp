#include "audio/find_device.h"

#include "settings/settings_keys.h"

std::optional<int> choose_input_device(const std::vector<AudioDevice>& inputs, const Config& config)
{
    if (inputs.empty())
        return std::nullopt;
    // An explicit choice wins, by name first: indices shift as devices come
    // and go, names do not.
    const QString saved_name = settings::audio_in_name(config);
    if (!saved_name.isEmpty()) {
        for (const AudioDevice& device : inputs) {
            if (device.name == saved_name)
                return device.index;
        }
    }
    if (const auto saved_index = settings::audio_in_device(config)) {
        for (const AudioDevice& device : inputs) {
            if (device.index == *saved_index)
                return device.index;
        }
    }
    for (const AudioDevice& device : inputs) {
        const QString lower = device.name.toLower();
        if (lower.contains(QLatin1StringView("scarlett")) || lower.contains(QLatin1StringView("focusrite")))
            return device.index;
    }
    return inputs.front().index;
}

tl::expected<std::optional<int>, QString> find_device(const Config& config)
{
    auto list = list_audio_devices();
    if (!list)
        return tl::unexpected(list.error());
    return choose_input_device(list->inputs(), config);
}
