#include "fake_live_server.h"

#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

namespace {

struct Reply {
    QStringList frames;
    int close_code = 0;
    QString close_reason;
};

// One raw client: opens `path` with `headers`, sends `setup`, collects what comes back.
Reply exchange(FakeLiveServer& server, const QString& path, const QByteArray& header, const QByteArray& value,
    const QByteArray& setup)
{
    QWebSocket socket;
    Reply reply;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
        [&](const QString& text) { reply.frames << text; });
    QObject::connect(
        &socket, &QWebSocket::connected, &socket, [&] { socket.sendTextMessage(QString::fromUtf8(setup)); });
    QNetworkRequest request(QUrl(server.url() + path));
    request.setRawHeader(header, value);
    socket.open(request);
    (void)QTest::qWaitFor(
        [&] { return !reply.frames.isEmpty() || socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
    reply.close_code = int(socket.closeCode());
    reply.close_reason = socket.closeReason();
    return reply;
}

const QString KEY_PATH
    = QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
const QString TOKEN_PATH = QStringLiteral(
    "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained");

} // namespace

TEST(FakeLiveServer, AcceptsBothPathFormsAndBothCasings)
{
    FakeLiveServer server;
    server.set_api_key(QStringLiteral("k"));
    ASSERT_NE(server.listen(), 0);
    const QByteArray camel
        = R"({"setup":{"model":"models/gemini-3.5-live-translate-preview","generationConfig":{"translationConfig":{"targetLanguageCode":"de"}}}})";
    const QByteArray snake
        = R"({"setup":{"model":"models/gemini-3.5-live-translate-preview","generation_config":{"translation_config":{"target_language_code":"de"}}}})";

    auto r = exchange(server, QStringLiteral("/") + KEY_PATH, "x-goog-api-key", "k", snake);
    ASSERT_EQ(r.frames.size(), 1) << r.close_code << " " << r.close_reason.toStdString() << " "
                                  << server.records().at(0).path.toStdString();
    EXPECT_TRUE(r.frames[0].contains(QStringLiteral("\"setupComplete\"")));
    EXPECT_TRUE(r.frames[0].contains(u'\n')); // pretty-printed, like the service

    r = exchange(server, TOKEN_PATH, "Authorization", "Token k", camel);
    ASSERT_EQ(r.frames.size(), 1);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "wrong", camel);
    EXPECT_TRUE(r.frames.isEmpty());
    EXPECT_EQ(r.close_code, 1007);
    EXPECT_EQ(r.close_reason, FakeLiveServer::BAD_KEY_REASON);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "k",
        R"({"setup":{"model":"models/gemini-3.5-live-translate-preview"}})");
    EXPECT_EQ(r.close_code, 1007);

    r = exchange(server, KEY_PATH, "x-goog-api-key", "k",
        R"({"setup":{"model":"models/other","generationConfig":{"translationConfig":{"targetLanguageCode":"de"}}}})");
    EXPECT_EQ(r.close_code, 1008);

    ASSERT_EQ(server.connection_count(), 5);
    EXPECT_TRUE(server.records()[1].setup.has_value());
}
