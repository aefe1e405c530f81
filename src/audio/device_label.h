#pragma once

#include <QString>

#include <optional>

// The text that names a device in the settings dialog's lists: "N: name",
// N the audio library's device index. Pure; any thread.
QString device_label(int index, const QString& name);

struct DeviceLabel {
    int index = 0;
    QString name;
};

// Reads a label back: the index is the integer before the first colon, the
// name the text after it with surrounding whitespace removed. Absent when
// there is no colon or no integer before it.
std::optional<DeviceLabel> parse_device_label(const QString& label);
