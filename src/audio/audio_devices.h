#pragma once

#include <tl/expected.hpp>

#include <QString>

#include <optional>
#include <vector>

// One device as the audio library lists it: its index, its name exactly as
// the library gives it, and its channel counts.
struct AudioDevice {
    int index = 0;
    QString name;
    int max_input_channels = 0;
    int max_output_channels = 0;
};

// A snapshot of the audio library's device list, in index order.
struct AudioDeviceList {
    std::vector<AudioDevice> devices;
    // The system's default output device, absent when there is none.
    std::optional<int> default_output;

    // The devices with at least one input channel, in index order.
    std::vector<AudioDevice> inputs() const;
    // The devices with at least one output channel, in index order.
    std::vector<AudioDevice> outputs() const;
};

// Lists the devices with a fresh library instance, terminated right after,
// so devices plugged in since the last use show up. The library's failure
// comes back as its text. Any thread; blocks while the library probes its
// host interfaces (a fraction of a second).
tl::expected<AudioDeviceList, QString> list_audio_devices();
