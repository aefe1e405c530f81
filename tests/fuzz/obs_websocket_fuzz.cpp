// libFuzzer target for the OBS stream captions: what obs-websocket sends
// (and, for the fake peer, what a client sends), and the caption text put
// into a request. The first byte, modulo 3, picks a mode:
//   0: the whole input is a server message; reading never throws, and what
//      it reads holds together (a challenge with its salt);
//   1: the whole input is a client message, likewise;
//   2: the rest is caption text as UTF-16 cut into rows; mapped, every
//      character is in the 608 set, the caption fits its 128 bytes, and
//      the request carrying it reads back to the same text.
// Server and client messages start with "{" (0x7B, mode 0) or "[" (0x5B,
// mode 1), so seeds are plain messages.
#include "fuzz_check.h"
#include "outputs/cea608_text.h"
#include "outputs/obs_websocket_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringList>

#include <cstdint>
#include <string>

namespace {

void server_message(const QByteArray& text)
{
    const obs::ServerMessage read = obs::read_server_message(text);
    if (const auto* hello = std::get_if<obs::Hello>(&read)) {
        if (hello->authentication)
            (void)obs::authentication_string(QStringLiteral("password"), *hello->authentication);
    } else if (const auto* unknown = std::get_if<obs::Unknown>(&read)) {
        CHECK(!unknown->reason.isEmpty());
    }
}

void client_message(const QByteArray& text)
{
    const obs::ClientMessage read = obs::read_client_message(text);
    if (const auto* unknown = std::get_if<obs::Unknown>(&read))
        CHECK(!unknown->reason.isEmpty());
}

void caption(FuzzedDataProvider& in)
{
    QStringList rows;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        const std::string raw = in.ConsumeRandomLengthString(200);
        QString text;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            text.append(QChar(char16_t(std::uint8_t(raw[i]) | std::uint8_t(raw[i + 1]) << 8)));
        const QString mapped = cea608::mapped(text);
        for (const char32_t c : mapped.toUcs4())
            CHECK(cea608::in_set(c));
        rows.append(mapped);
    }
    const QString text = cea608::caption_text(rows);
    CHECK(text.toUtf8().size() <= cea608::MAX_CAPTION_BYTES);
    const obs::ClientMessage back
        = obs::read_client_message(obs::send_stream_caption(QStringLiteral("1"), text));
    const auto* request = std::get_if<obs::Request>(&back);
    CHECK(request && request->caption_text == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray whole(reinterpret_cast<const char*>(data), qsizetype(size));
    switch (data[0] % 3) {
    case 0:
        server_message(whole);
        break;
    case 1:
        client_message(whole);
        break;
    default: {
        FuzzedDataProvider in(data + 1, size - 1);
        caption(in);
        break;
    }
    }
    return 0;
}
