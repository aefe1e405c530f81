// The pure parts of the OBS stream captions: the 608 character mapping, the
// caption text of a block, the script check and obs-websocket's messages.
#include "outputs/cea608_text.h"
#include "outputs/obs_websocket_protocol.h"
#include "session/language_table.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(Cea608Text, TheSetHoldsLibcaptionsCharacters)
{
    int count = 0;
    for (char32_t c = 0; c < 0x30000; ++c)
        count += cea608::in_set(c) ? 1 : 0;
    EXPECT_EQ(count, 176);
    for (const char32_t c :
        {U'á', U'ñ', U'¿', U'¡', U'ü', U'ç', U'œ', U'ß', U'ø', U'Ø', U'«', U'♪', U'€', U'`'})
        EXPECT_EQ(cea608::in_set(c), c != U'œ' && c != U'€' && c != U'`') << int(c);
}

TEST(Cea608Text, MapsIntoTheSet)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"¿Qué tal, señor? ¡Muy bien!", "¿Qué tal, señor? ¡Muy bien!"}, // Spanish as it is
        {"Ça coûte où? À l'été, «très» cher", "Ça coûte où? À l'été, «très» cher"}, // French
        {"Coração, não, avó, pôr", "Coração, não, avó, pôr"}, // Portuguese
        {"Größe, Übung, Ärger, Øre, Ålborg", "Größe, Übung, Ärger, Øre, Ålborg"}, // German, Danish
        {"“smart” ‘quotes’ „unten“", "\"smart\" 'quotes' \"unten\""},
        {"it’s – a — dash ‐ x", "it's - a - dash - x"},
        {"and so…", "and so..."},
        {"a\u00A0b\u2009c\u202Fd\te\nf", "a b c d e f"},
        {"œuvre, sœur, Æsir", "oeuvre, soeur, AEsir"},
        {"Łódź, Kraków, Gdańsk", "Lódz, Kraków, Gdansk"}, // marks the set lacks: the base letter
        {"İstanbul, şehir, ğ, ő, ű, ř, č", "Istanbul, sehir, g, o, u, r, c"},
        {"cafe\u0301", "cafe"}, // a combining mark on its own goes
        {"10 € × 2", "10 EUR x 2"},
        {"ﬁne², ①", "fine2, 1"}, // compatibility forms
        {"Привет, 你好, שלום, 🙂 ok", ", , ,  ok"}, // no fallback: dropped
        {"back`tick", "back'tick"},
        {"a\x01"
         "b\x7F"
         "c",
            "abc"},
    };
    for (const auto& c : cases) {
        const QString mapped = cea608::mapped(u(c.in));
        EXPECT_EQ(mapped, u(c.out)) << c.in;
        for (const char32_t ch : mapped.toUcs4())
            EXPECT_TRUE(cea608::in_set(ch)) << c.in;
    }
}

TEST(Cea608Text, ACaptionIsItsRowsWithinOneHundredTwentyEightBytes)
{
    const QString row32 = QStringLiteral("abcd efgh ijkl mnop qrst uvwx yz");
    const QString accented = QStringLiteral("áéíóú áéíóú áéíóú áéíóú áéíóú é"); // 31 columns, 57 bytes
    const QString notes = QStringLiteral("♪♪♪♪♪♪♪♪ ♪♪♪♪♪♪♪♪ ♪♪♪♪♪♪♪♪"); // 26 columns, 74 bytes
    const struct {
        QStringList rows;
        QString text;
    } cases[] = {
        {{}, {}},
        {{QString()}, {}},
        {{QStringLiteral("Hola")}, QStringLiteral("Hola")},
        {{QStringLiteral("Hola a todos,"), QStringLiteral("bienvenidos.")},
            QStringLiteral("Hola a todos,\nbienvenidos.")},
        {{row32, row32}, row32 + u'\n' + row32}, // 65 bytes
        {{accented, accented}, accented + u'\n' + accented}, // 2 × 57 + 1 bytes
        // 2 × 74 + 1 bytes: words go from the end until it fits.
        {{notes, notes}, notes + u'\n' + QStringLiteral("♪♪♪♪♪♪♪♪ ♪♪♪♪♪♪♪♪")},
    };
    for (const auto& c : cases) {
        const QString text = cea608::caption_text(c.rows);
        EXPECT_EQ(text, c.text) << c.rows.join(u'|').toStdString();
        EXPECT_LE(text.toUtf8().size(), cea608::MAX_CAPTION_BYTES);
    }
}

TEST(Cea608Text, LatinScriptLanguagesFit)
{
    const struct {
        const char* code;
        bool fits;
    } cases[] = {{"es", true}, {"fr", true}, {"de", true}, {"pt-BR", true}, {"pt", true}, {"en", true},
        {"it", true}, {"nl", true}, {"pl", true}, {"tr", true}, {"ru", false}, {"uk", false}, {"el", false},
        {"zh", false}, {"zh-Hant", false}, {"ja", false}, {"ko", false}, {"ar", false}, {"he", false},
        {"th", false}, {"hi", false}, {"bn", false}, {"ka", false}, {"", false}, {"xx-nonsense", false}};
    for (const auto& c : cases)
        EXPECT_EQ(cea608::language_fits(QString::fromLatin1(c.code)), c.fits) << c.code;
}

TEST(ObsProtocol, ReadsWhatTheServerSends)
{
    const struct {
        const char* text;
        obs::ServerMessage message;
    } cases[] = {
        {R"({"op":0,"d":{"obsWebSocketVersion":"5.5.2","rpcVersion":1}})", obs::Hello{1, std::nullopt}},
        {R"({"op":0,"d":{"rpcVersion":1,"authentication":{"challenge":"c+/=","salt":"s"}}})",
            obs::Hello{1, obs::Challenge{QStringLiteral("c+/="), QStringLiteral("s")}}},
        {R"({"op":0,"d":{"rpcVersion":1,"authentication":{"challenge":"c"}}})", obs::Unknown{}},
        {R"({"op":0,"d":{"rpcVersion":"1"}})", obs::Unknown{}},
        {R"({"op":2,"d":{"negotiatedRpcVersion":1}})", obs::Identified{1}},
        {R"({"op":7,"d":{"requestType":"SendStreamCaption","requestId":"7","requestStatus":{"result":true,"code":100}}})",
            obs::RequestResponse{QStringLiteral("SendStreamCaption"), QStringLiteral("7"), true, 100, {}}},
        {R"({"op":7,"d":{"requestType":"SendStreamCaption","requestId":"8","requestStatus":{"result":false,"code":501,"comment":"Streaming is not active."}}})",
            obs::RequestResponse{QStringLiteral("SendStreamCaption"), QStringLiteral("8"), false, 501,
                QStringLiteral("Streaming is not active.")}},
        {R"({"op":7,"d":{"requestType":"X","requestId":"8","requestStatus":{"result":"no","code":501}}})",
            obs::Unknown{}},
        {R"({"op":7,"d":{"requestType":"X","requestId":8,"requestStatus":{"result":true,"code":100}}})",
            obs::Unknown{}},
        {R"({"op":5,"d":{"eventType":"StreamStateChanged"}})", obs::Unknown{}},
        {R"({"op":99999999999,"d":{}})", obs::Unknown{}}, {R"({"op":0})", obs::Unknown{}},
        {R"([1,2])", obs::Unknown{}}, {"not json", obs::Unknown{}},
        {R"({"op":0,"d":{"rpcVersion":1,"x":[[[[[[[[[[[[1]]]]]]]]]]]]}})", obs::Unknown{}}, // too deep
    };
    for (const auto& c : cases) {
        obs::ServerMessage read = obs::read_server_message(QByteArray(c.text));
        if (auto* unknown = std::get_if<obs::Unknown>(&read)) {
            EXPECT_FALSE(unknown->reason.isEmpty()) << c.text;
            unknown->reason.clear();
        }
        EXPECT_TRUE(read == c.message) << c.text;
    }
}

TEST(ObsProtocol, WritesIdentifyAndCaptionRequests)
{
    const obs::Challenge challenge{QStringLiteral("+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
        QStringLiteral("lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=")};
    // base64(sha256(base64(sha256(password + salt)) + challenge)), step by step.
    const QByteArray secret = QCryptographicHash::hash(
        "supersecretpassword" + challenge.salt.toUtf8(), QCryptographicHash::Sha256)
                                  .toBase64();
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(secret + challenge.challenge.toUtf8(), QCryptographicHash::Sha256)
            .toBase64());
    const QString auth = obs::authentication_string(QStringLiteral("supersecretpassword"), challenge);
    EXPECT_EQ(auth, expected);
    EXPECT_NE(auth, obs::authentication_string(QStringLiteral("supersecretpassword "), challenge));

    const json with = json::parse(obs::identify(auth).toStdString());
    EXPECT_EQ(with,
        json::parse(R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":0,"authentication":")"
            + auth.toStdString() + R"("}})"));
    const json without = json::parse(obs::identify(std::nullopt).toStdString());
    EXPECT_EQ(without, json::parse(R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":0}})"));

    const json request
        = json::parse(obs::send_stream_caption(QStringLiteral("12"), u("¿Qué?\n\"Sí\"")).toStdString());
    EXPECT_EQ(request,
        json::parse(R"({"op":6,"d":{"requestType":"SendStreamCaption","requestId":"12",)"
                    R"("requestData":{"captionText":"¿Qué?\n\"Sí\""}}})"));
    const json blank = json::parse(obs::send_stream_caption(QStringLiteral("13"), {}).toStdString());
    EXPECT_EQ(blank["d"]["requestData"]["captionText"], "");

    // What a server reads back of it.
    EXPECT_TRUE(obs::read_client_message(obs::identify(auth)) == obs::ClientMessage(obs::Identify{1, auth}));
    EXPECT_TRUE(obs::read_client_message(obs::send_stream_caption(QStringLiteral("1"), QStringLiteral("a")))
        == obs::ClientMessage(
            obs::Request{QStringLiteral("SendStreamCaption"), QStringLiteral("1"), QStringLiteral("a")}));
}

} // namespace

namespace {

// tests/support/language_samples.tsv: a real phrase in each language of the
// table, in its own script.
std::vector<std::pair<QString, QString>> language_samples()
{
    QFile file(qEnvironmentVariable("DZ_SOURCE_DIR") + QStringLiteral("/tests/support/language_samples.tsv"));
    std::vector<std::pair<QString, QString>> samples;
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if (!line.startsWith(u'#') && tab > 0)
            samples.emplace_back(line.left(tab), line.mid(tab + 1));
    }
    return samples;
}

int letters(const QString& text)
{
    int count = 0;
    for (const char32_t c : text.toUcs4())
        count += QChar::isLetter(c) ? 1 : 0;
    return count;
}

} // namespace

// What the settings' warning says, against each language's real text: a
// language that fits keeps its letters (at worst without their marks), one
// that does not loses most of them.
TEST(Cea608Text, EachLanguagesSampleFitsAsItsScriptSays)
{
    const auto samples = language_samples();
    ASSERT_GE(samples.size(), 70u);
    for (const auto& [language, phrase] : samples) {
        ASSERT_TRUE(LANGUAGE_CODES.contains(language)) << language.toStdString();
        const bool fits = cea608::language_fits(LANGUAGE_CODES.value(language));
        const double kept = double(letters(cea608::mapped(phrase))) / letters(phrase);
        if (fits)
            EXPECT_GE(kept, 0.8) << language.toStdString() << ": " << phrase.toStdString();
        else
            EXPECT_LE(kept, 0.5) << language.toStdString() << ": " << phrase.toStdString();
    }
    // The languages 608 was made for lose nothing but the typographic apostrophe.
    for (const auto& [language, phrase] : samples) {
        if (QStringList{QStringLiteral("Spanish"), QStringLiteral("French"), QStringLiteral("German"),
                QStringLiteral("Portuguese")}
                .contains(language)) {
            EXPECT_EQ(cea608::mapped(phrase), QString(phrase).replace(QChar(0x2019), u'\''));
        }
    }
}
