/*
 * Checks which version manifests lead to an update offer, partly over HTTP and partly by calling
 * parse_manifest directly. The HTTP tests go through check(), which poses as version 1.16 and runs
 * the Qt event loop until the callback reports. Answer keeps "the callback ran" apart from "an
 * offer came", since a failed request must still report, with an empty offer.
 */
#include "update/update_check.h"

#include "base/product.h"

#include "update/manifest_server.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <thread>

namespace dialogs {
namespace {

// A real HTTP server on loopback that answers /version.json with a fixed body.

struct Answer {
    bool done = false;
    std::optional<UpdateOffer> offer;
};

Answer check(const QString& base, std::chrono::milliseconds timeout = std::chrono::seconds(8))
{
    Answer answer;
    UpdateChecker checker;
    // The callback writes to answer by reference; checker is declared after it and so is destroyed
    // first.
    checker.start(
        base, QStringLiteral("1.16"),
        [&](std::optional<UpdateOffer> offer) {
            answer.done = true;
            answer.offer = std::move(offer);
        },
        timeout);
    // The wait outlasts the default timeout of 8 s, so a request that times out can still report.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.done; }, 10'000));
    return answer;
}

TEST(UpdateCheck, OffersOnlyANewerVersion)
{
    // An empty latest means no offer. Versions compare by number, so 1.9 is older than 1.16
    // although it sorts after it as text.
    struct Case {
        std::string body;
        std::optional<QString> latest;
    };
    const Case cases[] = {
        {R"({"version": "1.16", "url": "https://example.org/dl"})", std::nullopt},
        {R"({"version": " 1.16.1 ", "url": "https://example.org/dl", "notes": "Faster."})",
            QStringLiteral("1.16.1")},
        {R"({"version": 2})", QStringLiteral("2")},
        {R"({"version": "1.9"})", std::nullopt},
        {R"({"version": ""})", std::nullopt},
        {R"({"version": "1.17", )", std::nullopt}, // malformed JSON
        {R"(["1.17"])", std::nullopt}, // not an object
        {"<html>1.17</html>", std::nullopt},
    };
    for (const Case& c : cases) {
        ManifestServer server(c.body);
        const Answer answer = check(server.base());
        // Without this, a callback that never ran would pass for every row that expects no offer.
        ASSERT_TRUE(answer.done) << c.body;
        EXPECT_EQ(answer.offer ? std::optional(answer.offer->latest) : std::nullopt, c.latest) << c.body;
    }
}

TEST(UpdateCheck, ManifestFieldsWithSafeFallbacks)
{
    {
        ManifestServer server(R"({"version": "1.17"})");
        const Answer answer = check(server.base());
        ASSERT_TRUE(answer.offer);
        EXPECT_EQ(answer.offer->notes, QString());
        EXPECT_EQ(answer.offer->url, web::DOWNLOAD_PAGE);
    }
    // Wrong schemes, a missing host and a relative path: each costs only the link, and the offer
    // stands with the fallback page.
    for (const char* url :
        {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:", "https://", "/download"}) {
        const auto offer
            = parse_manifest(QByteArray(R"({"version": "2", "url": ")") + url + R"("})", web::DOWNLOAD_PAGE);
        ASSERT_TRUE(offer) << url;
        EXPECT_EQ(offer->url, web::DOWNLOAD_PAGE) << url;
    }
    // The scheme matches in any case, and the address is kept as written.
    EXPECT_EQ(parse_manifest(R"({"version": "2", "url": "HTTP://example.org/x"})", web::DOWNLOAD_PAGE)->url,
        QStringLiteral("HTTP://example.org/x"));
    // The brackets balance, so the syntax is valid and the test is about 30,000 levels of nesting.
    const QByteArray deep
        = R"({"version": "2", "notes": )" + QByteArray(30000, '[') + QByteArray(30000, ']') + "}";
    EXPECT_FALSE(parse_manifest(deep, web::DOWNLOAD_PAGE));
}

TEST(UpdateCheck, ErrorStatusIsSilent)
{
    // Version 9 would be offered under status 200, so the 500 alone accounts for the empty offer.
    ManifestServer server(R"({"version": "9"})", 500);
    const Answer answer = check(server.base());
    EXPECT_TRUE(answer.done);
    EXPECT_FALSE(answer.offer);
}

TEST(UpdateCheck, NoConnectionAndTimeoutAreSilent)
{
    QTcpServer silent; // accepts connections but never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QElapsedTimer clock;
    clock.start();
    const Answer hung = check(
        QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), std::chrono::milliseconds(300));
    EXPECT_TRUE(hung.done);
    EXPECT_FALSE(hung.offer);
    // Lies between the 300 ms passed in and the default 8 s, so ignoring the argument would fail
    // here.
    EXPECT_LT(clock.elapsed(), 5000);
    // Read before close(), after which serverPort() returns 0.
    const quint16 closed_port = silent.serverPort();
    silent.close();
    const Answer refused = check(QStringLiteral("http://127.0.0.1:%1").arg(closed_port));
    EXPECT_TRUE(refused.done);
    EXPECT_FALSE(refused.offer);
}

TEST(UpdateCheck, PromptAndStatusTexts)
{
    // Empty notes leave four newlines in a row in the prompt; the status text drops the scheme
    // from the address.
    const UpdateOffer offer{
        QStringLiteral("1.17"), QStringLiteral("https://devidazazod.app/download/"), QString()};
    EXPECT_EQ(update_prompt_text(offer),
        QStringLiteral(
            "A new version of Devidaz Azod (1.17) is available.\n\n\n\nOpen the download page now?"));
    EXPECT_EQ(update_status_text(offer),
        QStringLiteral("🔔 Update 1.17 available — 📖 Guide bar → devidazazod.app/download/"));
}

} // namespace
} // namespace dialogs
