#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// What a run of MP3 frames holds, read from their headers: MPEG-2 layer III
// (the 24 kHz voice streams) only.
struct Mp3Frames {
    std::size_t frames = 0;
    int kbps = 0; // of the last frame
    int rate = 0;
};

// The frames `bytes` holds from its start, back to back; none when the
// bytes do not start with a frame or do not end where a frame ends.
inline std::optional<Mp3Frames> mp3_frames(std::string_view bytes)
{
    static constexpr int KBPS[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr int RATES[4] = {22050, 24000, 16000, 0};
    Mp3Frames found;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return std::nullopt;
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        // Sync, MPEG-2, layer III.
        if (b(0) != 0xFF || (b(1) & 0xFE) != 0xF2)
            return std::nullopt;
        found.kbps = KBPS[b(2) >> 4];
        found.rate = RATES[(b(2) >> 2) & 3];
        if (found.kbps == 0 || found.rate == 0)
            return std::nullopt;
        at += std::size_t(72000 * found.kbps / found.rate + ((b(2) >> 1) & 1));
        ++found.frames;
    }
    if (at != bytes.size())
        return std::nullopt;
    return found;
}
