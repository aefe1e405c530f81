#include "outputs/mp3_encoder.h"

#include <lame/lame.h>

#include <vector>

Mp3Encoder::Mp3Encoder(int rate, int kbps)
    : lame_(lame_init())
    , rate_(rate)
{
    if (!lame_)
        return;
    lame_set_num_channels(lame_, 1);
    lame_set_mode(lame_, MONO);
    lame_set_in_samplerate(lame_, rate);
    lame_set_out_samplerate(lame_, rate);
    lame_set_brate(lame_, kbps);
    lame_set_VBR(lame_, vbr_off);
    // Speech through earbuds: the fast psychoacoustics are plenty.
    lame_set_quality(lame_, 7);
    // A stream has no end to write a length header into, and a frame that
    // borrows bits from the ones before cannot start a listener's stream.
    lame_set_bWriteVbrTag(lame_, 0);
    lame_set_disable_reservoir(lame_, 1);
    if (lame_init_params(lame_) < 0) {
        lame_close(lame_);
        lame_ = nullptr;
    }
}

Mp3Encoder::~Mp3Encoder()
{
    if (lame_)
        lame_close(lame_);
}

tl::expected<void, QString> Mp3Encoder::encode(std::span<const std::int16_t> samples, std::string& out)
{
    if (!lame_)
        return tl::unexpected(QStringLiteral("the MP3 encoder could not start"));
    if (samples.empty())
        return {};
    // LAME's own bound on what one call can write.
    std::vector<unsigned char> buffer(samples.size() * 5 / 4 + 7200);
    // Mono: the right channel is not read.
    const int n = lame_encode_buffer(
        lame_, samples.data(), samples.data(), int(samples.size()), buffer.data(), int(buffer.size()));
    if (n < 0)
        return tl::unexpected(QStringLiteral("the MP3 encoder failed (%1)").arg(n));
    out.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(n));
    return {};
}
