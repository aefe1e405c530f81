#pragma once

#include "audio/audio_devices.h"
#include "settings/config.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Pure rules of the settings dialog: how each field is read from the settings
// map when the dialog opens and how each typed value is turned into the value
// that is saved. No widgets, no I/O; any thread.
namespace settings_editor {

// "N: name", the label every device list shows.
QString device_label(const AudioDevice& device);

// The parts of a device label: the text before the first ":" read as a whole
// number (absent when it is not one), and the text after it, trimmed (empty
// when the label holds no ":").
struct LabelParts {
    std::optional<int> index;
    QString name;
};
LabelParts split_device_label(const QString& label);

// Values as they are saved. Each takes the entry's text as typed.
int max_chars_value(const QString& typed); // whole number >= 20; the default when not a number
QString port_value(const QString& typed, const QString& fallback); // trimmed, fallback when empty
QString host_value(const QString& typed); // trimmed, the default host when empty
QString rules_value(const QString& typed); // trimmed, DEFAULT_RULES when empty
double threshold_value(double slider_value); // to the nearest 0.001

// The list entry to select: `saved` when it is one of `choices`, else
// `fallback_choice` (when that is in the list), else the first choice.
QString pick_choice(
    const QStringList& choices, const std::optional<QString>& saved, const QString& fallback_choice);

// Row of the input list to pre-select: the input a run would use
// (resolve_input_device); nullopt when empty.
std::optional<int> preselect_input(const std::vector<AudioDevice>& inputs, settings::Map config);
// Row of the output list to pre-select: the saved name, else (none saved)
// the saved index, else the system's default output, else the first row;
// nullopt when empty.
std::optional<int> preselect_output(
    const std::vector<AudioDevice>& outputs, settings::Map config, std::optional<int> default_output);

} // namespace settings_editor
