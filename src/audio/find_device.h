#pragma once

#include "audio/audio_devices.h"

#include <tl/expected.hpp>

#include <QString>

#include <optional>
#include <vector>

class Config;

// Chooses the input device from `inputs` (index order) and the settings:
// the first input named exactly `audio_in_name`, else the input with index
// `audio_in_device`, else the first whose name contains "scarlett" or
// "focusrite" (any case), else the first input. Absent when `inputs` is
// empty. Pure; any thread.
std::optional<int> choose_input_device(const std::vector<AudioDevice>& inputs, const Config& config);

// The input device to use now: lists the devices with a fresh library
// instance and chooses among the inputs. A failure of the library while
// listing comes back as its text. Any thread.
tl::expected<std::optional<int>, QString> find_device(const Config& config);
