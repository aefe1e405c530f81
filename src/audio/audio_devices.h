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

// Lists the devices with a library instance that has read them anew, so
// devices plugged in since the last use show up and unplugged ones are gone:
// the idle meter lets go of its stream meanwhile (a run's own capture cannot,
// so during a run the list is the one read at its start). The library's
// failure comes back as its text. Any thread but the UI thread; blocks while
// the idle meter lets go and the library probes its host interfaces (a
// fraction of a second, at most a few seconds).
tl::expected<AudioDeviceList, QString> list_audio_devices();
// The list as the library instance the caller holds has it (no new read).
tl::expected<AudioDeviceList, QString> read_audio_devices();
