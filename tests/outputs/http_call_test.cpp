// One HTTP request as ProPresenter and the relay are called: a body past the
// cap fails the call instead of being buffered whole.
#include "outputs/http_call.h"

#include "recording_http_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// With `compressed`, the peer may gzip the body, as it may for ProPresenter;
// without, the bytes come as they are and quickly.
HttpOutcome get(QNetworkAccessManager& nam, const RecordingHttpServer& peer, bool compressed)
{
    std::optional<HttpOutcome> outcome;
    QNetworkRequest request(QUrl(QString::fromStdString(peer.base_url() + "/v1/messages")));
    if (!compressed)
        request.setRawHeader("Accept-Encoding", "identity");
    http_call(&nam, request, "GET", {}, 10s, [&](HttpOutcome o) { outcome = std::move(o); });
    QElapsedTimer waited;
    waited.start();
    while (!outcome && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(outcome);
    return outcome.value_or(HttpOutcome{});
}

} // namespace

TEST(HttpCall, ABodyPastTheCapFailsTheCall)
{
    RecordingHttpServer peer;
    QNetworkAccessManager nam;
    const struct {
        qint64 size;
        bool compressed;
        const char* error; // none: taken
    } cases[] = {
        {MAX_REPLY_BYTES, false, nullptr},
        {MAX_REPLY_BYTES + 1, false, "the answer was larger than 1024 KB"},
        {16 * MAX_REPLY_BYTES, false, "the answer was larger than 1024 KB"},
        // Compressed a thousand times over: refused as a bomb before it is
        // unpacked, which is no answer either.
        {12 * MAX_REPLY_BYTES, true, "Decompression failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string body(std::size_t(c.size), 'x');
        peer.set_reply("GET", "/v1/messages", {200, body});
        const HttpOutcome outcome = get(nam, peer, c.compressed);
        EXPECT_EQ(outcome.completed, c.error == nullptr) << outcome.status;
        EXPECT_EQ(outcome.body.size(), c.error ? 0 : c.size);
        EXPECT_EQ(outcome.error, c.error ? QString::fromUtf8(c.error) : QString());
    }
}
