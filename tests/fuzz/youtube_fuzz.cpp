// libFuzzer target for the YouTube caption ingestion format. The first byte,
// modulo 3, picks a mode:
//   0: the whole input is YouTube's answer; a time read from it must write
//      back as the same text (the reader takes only the exact timestamp);
//   1: the rest is a time and a caption's lines: the body must be one
//      timestamp line that reads back as that time (to the millisecond) and
//      one text line, whatever line breaks the caption held;
//   2: the rest is an ingestion URL and a seq: the URL sent carries exactly
//      that seq, once, as its last parameter, and keeps what came before.
// Every seed starts with its mode byte.
#include "fuzz_check.h"
#include "outputs/youtube_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

void answer(const QByteArray& body)
{
    if (const auto at = youtube::parse_answer(body))
        CHECK(youtube::utc_timestamp(*at).toLatin1() == body.trimmed());
}

void caption(FuzzedDataProvider& in)
{
    // Years 1970 to 2261: what the system clock holds.
    const auto ms = in.ConsumeIntegralInRange<long long>(0, 9'200'000'000'000);
    const youtube::WallTime at{std::chrono::milliseconds(ms)};
    QStringList lines;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        lines << QString::fromUtf8(in.ConsumeRandomLengthString(80));
    const QByteArray body = youtube::caption_body(at, lines);
    CHECK(body.endsWith('\n'));
    CHECK(body.count('\n') == 2);
    const QByteArray stamp = body.left(body.indexOf('\n'));
    const auto read = youtube::parse_answer(stamp);
    CHECK(read.has_value());
    CHECK(*read == at);
}

void url(FuzzedDataProvider& in)
{
    const long long seq = in.ConsumeIntegralInRange<long long>(0, 1LL << 53);
    const QString given = QString::fromUtf8(in.ConsumeRemainingBytesAsString());
    const QString sent = youtube::post_url(given, seq);
    const QString tail = QStringLiteral("seq=%1").arg(seq);
    CHECK(sent.endsWith(tail));
    const QString before = sent.chopped(tail.size());
    CHECK(before.endsWith(u'?') || before.endsWith(u'&'));
    CHECK(!sent.contains(u'#'));
    // The address before the query is kept as given (trimmed, without a fragment).
    const QString base = given.trimmed().section(u'#', 0, 0).section(u'?', 0, 0);
    CHECK(sent.startsWith(base));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        answer(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
        break;
    case 1: {
        FuzzedDataProvider in(data + 1, size - 1);
        caption(in);
        break;
    }
    default: {
        FuzzedDataProvider in(data + 1, size - 1);
        url(in);
        break;
    }
    }
    return 0;
}
