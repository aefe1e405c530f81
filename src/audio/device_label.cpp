/*
 * Turns a device index and name into one text and back, splitting at the first colon: "3: hw:1,0"
 * gives 3 and "hw:1,0".
 */
#include "audio/device_label.h"

QString device_label(int index, const QString& name)
{
    return QString::number(index) + QStringLiteral(": ") + name;
}

std::optional<DeviceLabel> parse_device_label(const QString& label)
{
    const qsizetype colon = label.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const int index = label.left(colon).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return DeviceLabel{index, label.mid(colon + 1).trimmed()};
}
