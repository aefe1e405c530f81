#include "audio/find_device.h"

#include "settings/settings_keys.h"

#include <algorithm>

QString substitution_note(const QString& kind, const QString& missing, const QString& used)
{
    // The three texts go in with a single arg() call, so a device name containing "%2" is not
    // itself substituted.
    return QStringLiteral("Saved %1 '%2' not found — using '%3'").arg(kind, missing, used);
}

QString InputChoice::substitution_note() const
{
    // The leading :: is needed because the member hides the free function of the same name.
    return missing ? ::substitution_note(QStringLiteral("microphone"), *missing, name) : QString();
}

QString OutputChoice::substitution_note() const
{
    return missing ? ::substitution_note(QStringLiteral("speaker"), *missing, name) : QString();
}

OutputChoice resolve_output_device(const std::vector<AudioDevice>& outputs, const QString& saved_name,
    std::optional<long long> saved_index, std::optional<int> default_output)
{
    // Returns a pointer into `outputs`, or null; with duplicate names the first one wins.
    const auto find = [&](auto matches) -> const AudioDevice* {
        const auto it = std::find_if(outputs.begin(), outputs.end(), matches);
        return it == outputs.end() ? nullptr : &*it;
    };
    // With a saved name the index is only where it was; another device may
    // have taken it since.
    const AudioDevice* saved = !saved_name.isEmpty()
        ? find([&](const AudioDevice& d) { return d.name == saved_name; })
        : saved_index ? find([&](const AudioDevice& d) { return d.index == *saved_index; })
                      : nullptr;
    if (saved)
        return {saved->index, saved->name, std::nullopt};
    // The index stays absent unless the default is found in the list, which leaves the choice to
    // the system and the name empty.
    OutputChoice choice;
    if (!saved_name.isEmpty())
        choice.missing = saved_name;
    else if (saved_index)
        choice.missing = QString::number(*saved_index);
    if (const AudioDevice* fallback
        = default_output ? find([&](const AudioDevice& d) { return d.index == *default_output; }) : nullptr) {
        choice.index = fallback->index;
        choice.name = fallback->name;
    }
    return choice;
}

InputChoice resolve_input_device(const std::vector<AudioDevice>& inputs, settings::Map config)
{
    InputChoice choice;
    const QString saved_name = settings::audio_in_name(config);
    const auto saved_index = settings::audio_in_device(config);
    // Fills the choice; `stands_in` tells whether the device replaces a saved one, which is then
    // reported by name if there is one, else by index.
    const auto chosen = [&](const AudioDevice& device, bool stands_in) {
        choice.index = device.index;
        choice.name = device.name;
        if (stands_in && !saved_name.isEmpty())
            choice.missing = saved_name;
        else if (stands_in && saved_index)
            choice.missing = QString::number(*saved_index);
        return choice;
    };
    // With no inputs nothing can stand in, so `missing` stays unset even when a microphone was
    // saved.
    if (inputs.empty())
        return choice;
    // An explicit choice wins, by name first: indices shift as devices come
    // and go, names do not.
    if (!saved_name.isEmpty()) {
        for (const AudioDevice& device : inputs) {
            if (device.name == saved_name)
                return chosen(device, false);
        }
    }
    // Reached with a saved name only when that name was not found. If "A" was saved at index 4 and
    // "B" is there now, "B" is chosen and "A" reported missing.
    if (saved_index) {
        for (const AudioDevice& device : inputs) {
            // Without a saved name the index is the choice; with one, another
            // device may have taken the index since.
            if (device.index == *saved_index)
                return chosen(device, !saved_name.isEmpty());
        }
    }
    // With nothing saved, the picks below are an ordinary first choice and no substitution is
    // reported.
    const bool stands_in = !saved_name.isEmpty() || saved_index.has_value();
    for (const AudioDevice& device : inputs) {
        const QString lower = device.name.toLower();
        if (lower.contains(QLatin1StringView("scarlett")) || lower.contains(QLatin1StringView("focusrite")))
            return chosen(device, stands_in);
    }
    return chosen(inputs.front(), stands_in);
}

std::optional<int> choose_input_device(const std::vector<AudioDevice>& inputs, settings::Map config)
{
    return resolve_input_device(inputs, config).index;
}

tl::expected<InputChoice, QString> find_input(const Config& config)
{
    auto list = list_audio_devices();
    if (!list)
        return tl::unexpected(list.error());
    return resolve_input_device(list->inputs(), config);
}

tl::expected<std::optional<int>, QString> find_device(const Config& config)
{
    auto found = find_input(config);
    if (!found)
        return tl::unexpected(found.error());
    return found->index;
}
