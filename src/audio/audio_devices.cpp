#include "audio/audio_devices.h"

#include "audio/portaudio_session.h"

#include <portaudio.h>

namespace {
// How long a list waits for the idle meter to let go of the library: one
// chunk's read, or the first read of a new stream, which a sound server may
// hold for a second or two.
constexpr std::chrono::milliseconds FRESH_LIST_WAIT{2500};

std::vector<AudioDevice> with_channels(const std::vector<AudioDevice>& devices, bool input)
{
    std::vector<AudioDevice> chosen;
    for (const AudioDevice& device : devices) {
        if ((input ? device.max_input_channels : device.max_output_channels) >= 1)
            chosen.push_back(device);
    }
    return chosen;
}
} // namespace

std::vector<AudioDevice> AudioDeviceList::inputs() const
{
    return with_channels(devices, true);
}

std::vector<AudioDevice> AudioDeviceList::outputs() const
{
    return with_channels(devices, false);
}

tl::expected<AudioDeviceList, QString> list_audio_devices()
{
    const PortAudioSession session = PortAudioSession::fresh(FRESH_LIST_WAIT);
    if (!session.ok())
        return tl::unexpected(session.error_text());
    return read_audio_devices();
}

tl::expected<AudioDeviceList, QString> read_audio_devices()
{
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        return tl::unexpected(QString::fromUtf8(Pa_GetErrorText(count)));
    AudioDeviceList list;
    list.devices.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr)
            continue;
        list.devices.push_back(
            {i, QString::fromUtf8(info->name), info->maxInputChannels, info->maxOutputChannels});
    }
    if (const PaDeviceIndex out = Pa_GetDefaultOutputDevice(); out != paNoDevice)
        list.default_output = out;
    return list;
}
