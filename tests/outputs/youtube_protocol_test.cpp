// The caption ingestion format: the POST's URL and body, YouTube's answer
// and what each outcome means for the caption.
#include "outputs/youtube_protocol.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace {

youtube::WallTime utc(int year, int month, int day, int h, int m, int s, int ms)
{
    const QDateTime t(QDate(year, month, day), QTime(h, m, s, ms), QTimeZone::utc());
    return youtube::WallTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

TEST(YoutubeProtocol, SeqJoinsTheUrlWhateverItsQuery)
{
    struct Case {
        const char* url;
        long long seq;
        const char* expected;
    };
    const Case cases[] = {
        {"http://upload.youtube.com/closedcaption?cid=abc-123", 1,
            "http://upload.youtube.com/closedcaption?cid=abc-123&seq=1"},
        {"https://upload.youtube.com/closedcaption?cid=a%2Cb&ns=x", 42,
            "https://upload.youtube.com/closedcaption?cid=a%2Cb&ns=x&seq=42"},
        {"http://127.0.0.1:8080/closedcaption", 7, "http://127.0.0.1:8080/closedcaption?seq=7"},
        {"http://h/cc?", 3, "http://h/cc?seq=3"},
        {"http://h/cc?cid=z&", 3, "http://h/cc?cid=z&seq=3"},
        // A seq copied with the URL is replaced, not repeated; a look-alike stays.
        {"http://h/cc?cid=z&seq=99&seqx=1", 5, "http://h/cc?cid=z&seqx=1&seq=5"},
        {"http://h/cc?seq=99", 6, "http://h/cc?seq=6"},
        {"  http://h/cc?cid=z#part \n", 2, "http://h/cc?cid=z&seq=2"},
        {"http://h/cc#part", 2, "http://h/cc?seq=2"},
        {"http://h/cc?cid=z", 12345678901LL, "http://h/cc?cid=z&seq=12345678901"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(youtube::post_url(QString::fromUtf8(c.url), c.seq), QString::fromUtf8(c.expected)) << c.url;
}

TEST(YoutubeProtocol, BodyIsTheUtcTimestampLineThenTheLines)
{
    struct Case {
        youtube::WallTime at;
        QStringList lines;
        const char* expected;
    };
    const Case cases[] = {
        {utc(2012, 12, 24, 0, 0, 6, 873), {QStringLiteral("I'M SENDING")},
            "2012-12-24T00:00:06.873\nI'M SENDING\n"},
        {utc(2027, 1, 4, 23, 59, 59, 5),
            {QStringLiteral("Buenos días a todos,"), QStringLiteral("bienvenidos.")},
            "2027-01-04T23:59:59.005\nBuenos d\xc3\xad"
            "as a todos,<br>bienvenidos.\n"},
        // A line break inside a line could start a line YouTube reads as a timestamp.
        {utc(2027, 1, 4, 8, 0, 0, 0), {QStringLiteral("one\ntwo\r\nthree ")},
            "2027-01-04T08:00:00.000\none two three\n"},
        {utc(2000, 2, 29, 12, 30, 0, 999), {}, "2000-02-29T12:30:00.999\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(youtube::caption_body(c.at, c.lines).toStdString(), c.expected);
    // Milliseconds are cut, not rounded: a caption is never dated after its words.
    EXPECT_EQ(youtube::utc_timestamp(utc(2027, 1, 4, 8, 0, 0, 1) + 999us),
        QStringLiteral("2027-01-04T08:00:00.001"));
}

TEST(YoutubeProtocol, AnswerIsYouTubesTimeOrNothing)
{
    struct Case {
        QByteArray body;
        std::optional<youtube::WallTime> expected;
    };
    const Case cases[] = {
        {"2027-01-04T22:15:01.250", utc(2027, 1, 4, 22, 15, 1, 250)},
        {"2027-01-04T22:15:01.250\n", utc(2027, 1, 4, 22, 15, 1, 250)},
        {"  2027-01-04T22:15:01.250\r\n", utc(2027, 1, 4, 22, 15, 1, 250)},
        {"", std::nullopt},
        {"<html>Sign in</html>", std::nullopt},
        {"2027-01-04T22:15:01", std::nullopt},
        {"2027-01-04 22:15:01.250", std::nullopt},
        {"2027-13-04T22:15:01.250", std::nullopt},
        {"2027-02-30T22:15:01.250", std::nullopt},
        {"2027-01-04T25:15:01.250", std::nullopt},
        {"2027-01-04T22:15:01.250 extra", std::nullopt},
        {QByteArray(300, ' ') + "2027-01-04T22:15:01.250", std::nullopt},
        // Past what the system clock holds (found by the fuzzer: an overflow).
        {"9999-12-31T23:59:59.999", std::nullopt},
        {"1000-01-01T00:00:00.000", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(youtube::parse_answer(c.body), c.expected) << c.body.toStdString();
}

TEST(YoutubeProtocol, OutcomesAreDeliveredRetriedOrRefused)
{
    using youtube::Verdict;
    struct Case {
        HttpOutcome outcome;
        Verdict verdict;
        const char* reason;
    };
    const Case cases[] = {
        {{true, 200, "2027-01-04T22:15:01.250", {}}, Verdict::Delivered, ""},
        {{true, 204, {}, {}}, Verdict::Delivered, ""},
        {{false, 0, {}, QStringLiteral("timed out")}, Verdict::Retry, "timed out"},
        {{false, 0, {}, QStringLiteral("Connection refused")}, Verdict::Retry, "Connection refused"},
        {{false, 0, {}, {}}, Verdict::Retry, "no answer"},
        {{true, 500, {}, {}}, Verdict::Retry, "HTTP 500"},
        {{true, 503, "busy", {}}, Verdict::Retry, "HTTP 503"},
        {{true, 429, {}, {}}, Verdict::Retry, "HTTP 429"},
        {{true, 403, {}, {}}, Verdict::Refused,
            "YouTube refused the captions (HTTP 403) — check the ingestion URL"},
        {{true, 401, {}, {}}, Verdict::Refused,
            "YouTube refused the captions (HTTP 401) — check the ingestion URL"},
        {{true, 404, {}, {}}, Verdict::Refused,
            "YouTube refused the captions (HTTP 404) — the stream is not found — check the ingestion URL"},
        {{true, 400, {}, {}}, Verdict::Refused,
            "YouTube refused the captions (HTTP 400) — the caption was not accepted"},
        // A redirect is not followed: the URL would travel somewhere else.
        {{true, 302, {}, {}}, Verdict::Refused,
            "YouTube refused the captions (HTTP 302) — check the ingestion URL"},
    };
    for (const Case& c : cases) {
        const youtube::PostVerdict verdict = youtube::classify(c.outcome);
        EXPECT_EQ(verdict.verdict, c.verdict) << c.outcome.status << " " << c.reason;
        EXPECT_EQ(verdict.reason, QString::fromUtf8(c.reason));
    }
}

TEST(YoutubeProtocol, ReasonsNameNoQuery)
{
    EXPECT_EQ(
        without_queries(QStringLiteral(
            "Error transferring http://upload.youtube.com/closedcaption?cid=abc&seq=3 - server replied: x")),
        QStringLiteral("Error transferring http://upload.youtube.com/closedcaption?… - server replied: x"));
    EXPECT_EQ(without_queries(QStringLiteral("Host upload.youtube.com not found")),
        QStringLiteral("Host upload.youtube.com not found"));
    EXPECT_EQ(without_queries(QStringLiteral("\"http://h/?cid=1\" and https://h/cc?cid=2")),
        QStringLiteral("\"http://h/?…\" and https://h/cc?…"));
}

} // namespace
