#pragma once

#include <tl/expected.hpp>

#include <QString>

#include <cstdint>
#include <span>
#include <string>

struct lame_global_struct;

// Mono 16-bit PCM to a constant-bitrate MP3 stream that any phone's <audio>
// plays over plain HTTP. Every frame stands alone (no bit reservoir, no
// header frame), so a listener may join, or skip ahead, at any frame. One
// thread at a time.
class Mp3Encoder {
public:
    // `rate` in Hz (what the samples are and the stream plays at); `kbps`
    // one of MPEG's bitrates for that rate, e.g. 40 at 24000 Hz.
    Mp3Encoder(int rate, int kbps);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Whether the encoder could be set up; when not, encode fails.
    bool ok() const { return lame_ != nullptr; }
    // Appends the whole frames `samples` complete to `out`; the rest waits
    // for the next samples.
    tl::expected<void, QString> encode(std::span<const std::int16_t> samples, std::string& out);

    int rate() const { return rate_; }

private:
    lame_global_struct* lame_ = nullptr;
    const int rate_;
};
