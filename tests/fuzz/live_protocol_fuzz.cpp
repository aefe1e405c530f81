// libFuzzer target for the decoder of Live API server messages, the first
// parser that the service's frames reach. The first byte picks a mode:
//   0: the whole input is a frame; whatever is not a JSON object must fail;
//   1: the rest is the text of an output transcription, wrapped in a valid
//      message; the decoded text must be that text;
//   2: the rest is PCM, base64 in a model turn part; the decoded bytes must
//      be those bytes.
// Seeds in corpus/live_protocol/ start with "{" (mode 0).
#include "session/live_protocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using json = nlohmann::json;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void whole_frame(QByteArrayView frame)
{
    const auto decoded = live::decode_server_message(frame);
    const json parsed = json::parse(frame.begin(), frame.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        check(!decoded.has_value());
}

void transcript(const std::string& text)
{
    const json message = {{"serverContent", {{"outputTranscription", {{"text", text}}}}}};
    // Invalid UTF-8 becomes U+FFFD, as a service would never send it raw.
    const std::string frame = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string expected = json::parse(frame)["serverContent"]["outputTranscription"]["text"];
    const auto decoded = live::decode_server_message(QByteArrayView(frame.data(), qsizetype(frame.size())));
    check(decoded && decoded->server_content && decoded->server_content->output_text);
    check(*decoded->server_content->output_text == QString::fromStdString(expected));
}

void speech(const QByteArray& pcm)
{
    const json message = {{"serverContent",
        {{"modelTurn",
            {{"parts",
                json::array({{{"inlineData",
                    {{"mimeType", "audio/pcm;rate=24000"}, {"data", pcm.toBase64().toStdString()}}}}})}}}}}};
    const std::string frame = message.dump();
    const auto decoded = live::decode_server_message(QByteArrayView(frame.data(), qsizetype(frame.size())));
    check(decoded && decoded->server_content && decoded->server_content->parts.size() == 1);
    check(decoded->server_content->parts.front().data == pcm);
    check(live::speech_rate(decoded->server_content->parts.front().mime_type) == 24000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    switch (data[0] % 3) {
    case 0:
        whole_frame(QByteArrayView(bytes, qsizetype(size)));
        break;
    case 1:
        transcript(std::string(bytes + 1, size - 1));
        break;
    default:
        speech(QByteArray(bytes + 1, qsizetype(size - 1)));
        break;
    }
    return 0;
}
