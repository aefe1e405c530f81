#pragma once

#include "audio/audio_devices.h"
#include "settings/settings_keys.h"

#include <tl/expected.hpp>

#include <QString>

#include <optional>
#include <vector>

class Config;

// The input device chosen for a run, and whether it stands in for a saved
// one that is not there.
struct InputChoice {
    std::optional<int> index; // absent when there is no input at all
    QString name; // of the chosen device
    // The saved microphone that was not found (its name, or its index when
    // no name was saved), when `index` stands in for it.
    std::optional<QString> missing;

    // "Saved microphone 'X' not found — using 'Y'" when `missing`, else empty.
    QString substitution_note() const;
};

// Chooses the input device from `inputs` (index order) and the settings:
// the first input named exactly `audio_in_name`, else the input with index
// `audio_in_device`, else the first whose name contains "scarlett" or
// "focusrite" (any case), else the first input. A saved name that is not
// found, or a saved index alone that is not found, is reported as missing.
// The one rule for a run's input, the idle meter's and the settings dialog's
// pre-selection. Pure; any thread.
InputChoice resolve_input_device(const std::vector<AudioDevice>& inputs, settings::Map config);
// Only the index of resolve_input_device's choice.
std::optional<int> choose_input_device(const std::vector<AudioDevice>& inputs, settings::Map config);

// The output device for the AI voice, and whether it stands in for a saved
// one that is not there.
struct OutputChoice {
    std::optional<int> index; // absent: the system's default output
    QString name; // of the chosen device; empty when it is not known
    std::optional<QString> missing; // as in InputChoice

    // "Saved speaker 'X' not found — using 'Y'" when `missing`, else empty.
    QString substitution_note() const;
};

// Chooses the output device from `outputs` (index order): the first output
// named exactly `saved_name`, else (no name saved) the output with index
// `saved_index`, else the system's default output. A saved name or index
// that is not found is reported as missing; the default stands in, never
// an arbitrary first device. Pure; any thread.
OutputChoice resolve_output_device(const std::vector<AudioDevice>& outputs, const QString& saved_name,
    std::optional<long long> saved_index, std::optional<int> default_output);

// The text for a saved device that stands in: `kind` is "microphone" or
// "speaker".
QString substitution_note(const QString& kind, const QString& missing, const QString& used);

// The input device to use now: lists the devices with a fresh library
// instance and chooses among the inputs. A failure of the library while
// listing comes back as its text. Any thread.
tl::expected<std::optional<int>, QString> find_device(const Config& config);
// The same with the whole choice. Not on the UI thread (see list_audio_devices).
tl::expected<InputChoice, QString> find_input(const Config& config);
