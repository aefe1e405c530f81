/*
 * Turns typed text into values to save, and saved settings into the row a list starts on, with no
 * state kept between calls. Text that is empty or unreadable yields a default, so callers have no
 * error to handle. The preselect functions leave the choice of device to the audio code and
 * translate the device index it returns into a list row.
 */
#include "settings_editor/settings_values.h"

#include "audio/device_label.h"
#include "audio/find_device.h"

#include <algorithm>
#include <cmath>

namespace settings_editor {

QString device_label(const AudioDevice& device)
{
    return ::device_label(device.index, device.name);
}

LabelParts split_device_label(const QString& label)
{
    LabelParts parts;
    // The first colon splits, so a name may hold more of them: "3: USB: Mic" gives index 3 and the
    // name "USB: Mic".
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    const QString head = colon < 0 ? label : label.left(colon);
    bool ok = false;
    const int index = head.trimmed().toInt(&ok, 10);
    if (ok)
        parts.index = index;
    if (colon >= 0)
        parts.name = label.mid(colon + 1).trimmed();
    return parts;
}

int max_chars_value(const QString& typed)
{
    bool ok = false;
    // Parsed as 64 bits and clamped before the narrowing cast, so a large number cannot wrap
    // round: 5 gives 20, and 5000000000 gives the rule's maximum.
    const long long n = typed.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return static_cast<int>(settings::PP_MAX_CHARS.rule.fallback);
    // Anything above the int range is as good as "no paging limit".
    return static_cast<int>(std::clamp<long long>(n, 20, settings::PP_MAX_CHARS.rule.max));
}

QString port_value(const QString& typed, const QString& fallback)
{
    const QString t = typed.trimmed();
    return t.isEmpty() ? fallback : t;
}

QString host_value(const QString& typed)
{
    return port_value(typed, settings::fallback_text(settings::PP_HOST));
}

QString rules_value(const QString& typed)
{
    return port_value(typed, DEFAULT_RULES);
}

double threshold_value(double slider_value)
{
    // 0.12345 becomes 123.45, rounds to 123 and is saved as 0.123.
    return std::round(slider_value * 1000.0) / 1000.0;
}

QString pick_choice(
    const QStringList& choices, const std::optional<QString>& saved, const QString& fallback_choice)
{
    if (saved && choices.contains(*saved))
        return *saved;
    if (choices.contains(fallback_choice))
        return fallback_choice;
    return choices.isEmpty() ? QString() : choices.first();
}

namespace {

// The row of `devices` that holds the device `index`; the first row when
// none does, nothing when there are no rows.
std::optional<int> row_of(const std::vector<AudioDevice>& devices, std::optional<int> index)
{
    if (devices.empty())
        return std::nullopt;
    // Device indices need not match rows: with devices 4 and 7 in the list, index 7 gives row 1.
    for (size_t row = 0; row < devices.size(); ++row)
        if (index && devices[row].index == *index)
            return static_cast<int>(row);
    return 0;
}

} // namespace

std::optional<int> preselect_input(const std::vector<AudioDevice>& inputs, settings::Map config)
{
    return row_of(inputs, choose_input_device(inputs, config));
}

std::optional<int> preselect_output(
    const std::vector<AudioDevice>& outputs, settings::Map config, std::optional<int> default_output)
{
    return row_of(outputs,
        resolve_output_device(
            outputs, settings::audio_out_name(config), settings::audio_out_device(config), default_output)
            .index);
}

} // namespace settings_editor
