#include "session/language_table.h"

#include <algorithm>

const std::vector<LanguageRow>& language_table()
{
    static const std::vector<LanguageRow> rows = {
        {QStringLiteral("Afrikaans"), QStringLiteral("af"), QStringLiteral("af-ZA")},
        {QStringLiteral("Akan"), QStringLiteral("ak"), QStringLiteral("ak-GH")},
        {QStringLiteral("Albanian"), QStringLiteral("sq"), QStringLiteral("sq-AL")},
        {QStringLiteral("Amharic"), QStringLiteral("am"), QStringLiteral("am-ET")},
        {QStringLiteral("Arabic"), QStringLiteral("ar"), QStringLiteral("ar-XA")},
        {QStringLiteral("Armenian"), QStringLiteral("hy"), QStringLiteral("hy-AM")},
        {QStringLiteral("Azerbaijani"), QStringLiteral("az"), QStringLiteral("az-AZ")},
        {QStringLiteral("Basque"), QStringLiteral("eu"), QStringLiteral("eu-ES")},
        {QStringLiteral("Belarusian"), QStringLiteral("be"), QStringLiteral("be-BY")},
        {QStringLiteral("Bengali"), QStringLiteral("bn"), QStringLiteral("bn-IN")},
        {QStringLiteral("Bulgarian"), QStringLiteral("bg"), QStringLiteral("bg-BG")},
        {QStringLiteral("Burmese"), QStringLiteral("my"), QStringLiteral("my-MM")},
        {QStringLiteral("Catalan"), QStringLiteral("ca"), QStringLiteral("ca-ES")},
        {QStringLiteral("Chinese"), QStringLiteral("zh"), QStringLiteral("cmn-CN")},
        {QStringLiteral("Chinese (Traditional)"), QStringLiteral("zh-Hant"), QStringLiteral("cmn-TW")},
        {QStringLiteral("Croatian"), QStringLiteral("hr"), QStringLiteral("hr-HR")},
        {QStringLiteral("Czech"), QStringLiteral("cs"), QStringLiteral("cs-CZ")},
        {QStringLiteral("Danish"), QStringLiteral("da"), QStringLiteral("da-DK")},
        {QStringLiteral("Dutch"), QStringLiteral("nl"), QStringLiteral("nl-NL")},
        {QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("en-US")},
        {QStringLiteral("Estonian"), QStringLiteral("et"), QStringLiteral("et-EE")},
        {QStringLiteral("Filipino"), QStringLiteral("fil"), QStringLiteral("fil-PH")},
        {QStringLiteral("Finnish"), QStringLiteral("fi"), QStringLiteral("fi-FI")},
        {QStringLiteral("French"), QStringLiteral("fr"), QStringLiteral("fr-FR")},
        {QStringLiteral("Galician"), QStringLiteral("gl"), QStringLiteral("gl-ES")},
        {QStringLiteral("Georgian"), QStringLiteral("ka"), QStringLiteral("ka-GE")},
        {QStringLiteral("German"), QStringLiteral("de"), QStringLiteral("de-DE")},
        {QStringLiteral("Greek"), QStringLiteral("el"), QStringLiteral("el-GR")},
        {QStringLiteral("Gujarati"), QStringLiteral("gu"), QStringLiteral("gu-IN")},
        {QStringLiteral("Hausa"), QStringLiteral("ha"), QStringLiteral("ha-NG")},
        {QStringLiteral("Hebrew"), QStringLiteral("he"), QStringLiteral("he-IL")},
        {QStringLiteral("Hindi"), QStringLiteral("hi"), QStringLiteral("hi-IN")},
        {QStringLiteral("Hungarian"), QStringLiteral("hu"), QStringLiteral("hu-HU")},
        {QStringLiteral("Icelandic"), QStringLiteral("is"), QStringLiteral("is-IS")},
        {QStringLiteral("Indonesian"), QStringLiteral("id"), QStringLiteral("id-ID")},
        {QStringLiteral("Italian"), QStringLiteral("it"), QStringLiteral("it-IT")},
        {QStringLiteral("Japanese"), QStringLiteral("ja"), QStringLiteral("ja-JP")},
        {QStringLiteral("Javanese"), QStringLiteral("jv"), QStringLiteral("jv-ID")},
        {QStringLiteral("Kannada"), QStringLiteral("kn"), QStringLiteral("kn-IN")},
        {QStringLiteral("Kazakh"), QStringLiteral("kk"), QStringLiteral("kk-KZ")},
        {QStringLiteral("Khmer"), QStringLiteral("km"), QStringLiteral("km-KH")},
        {QStringLiteral("Kinyarwanda"), QStringLiteral("rw"), QStringLiteral("rw-RW")},
        {QStringLiteral("Korean"), QStringLiteral("ko"), QStringLiteral("ko-KR")},
        {QStringLiteral("Lao"), QStringLiteral("lo"), QStringLiteral("lo-LA")},
        {QStringLiteral("Latvian"), QStringLiteral("lv"), QStringLiteral("lv-LV")},
        {QStringLiteral("Lithuanian"), QStringLiteral("lt"), QStringLiteral("lt-LT")},
        {QStringLiteral("Macedonian"), QStringLiteral("mk"), QStringLiteral("mk-MK")},
        {QStringLiteral("Malay"), QStringLiteral("ms"), QStringLiteral("ms-MY")},
        {QStringLiteral("Malayalam"), QStringLiteral("ml"), QStringLiteral("ml-IN")},
        {QStringLiteral("Marathi"), QStringLiteral("mr"), QStringLiteral("mr-IN")},
        {QStringLiteral("Mongolian"), QStringLiteral("mn"), QStringLiteral("mn-MN")},
        {QStringLiteral("Nepali"), QStringLiteral("ne"), QStringLiteral("ne-NP")},
        {QStringLiteral("Norwegian"), QStringLiteral("no"), QStringLiteral("nb-NO")},
        {QStringLiteral("Persian"), QStringLiteral("fa"), QStringLiteral("fa-IR")},
        {QStringLiteral("Polish"), QStringLiteral("pl"), QStringLiteral("pl-PL")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt"), QStringLiteral("pt-BR")},
        {QStringLiteral("Portuguese (Portugal)"), QStringLiteral("pt-PT"), QStringLiteral("pt-PT")},
        {QStringLiteral("Punjabi"), QStringLiteral("pa"), QStringLiteral("pa-IN")},
        {QStringLiteral("Romanian"), QStringLiteral("ro"), QStringLiteral("ro-RO")},
        {QStringLiteral("Russian"), QStringLiteral("ru"), QStringLiteral("ru-RU")},
        {QStringLiteral("Serbian"), QStringLiteral("sr"), QStringLiteral("sr-RS")},
        {QStringLiteral("Sindhi"), QStringLiteral("sd"), QStringLiteral("sd-IN")},
        {QStringLiteral("Sinhala"), QStringLiteral("si"), QStringLiteral("si-LK")},
        {QStringLiteral("Slovak"), QStringLiteral("sk"), QStringLiteral("sk-SK")},
        {QStringLiteral("Slovenian"), QStringLiteral("sl"), QStringLiteral("sl-SI")},
        {QStringLiteral("Spanish"), QStringLiteral("es"), QStringLiteral("es-ES")},
        {QStringLiteral("Sundanese"), QStringLiteral("su"), QStringLiteral("su-ID")},
        {QStringLiteral("Swahili"), QStringLiteral("sw"), QStringLiteral("sw-KE")},
        {QStringLiteral("Swedish"), QStringLiteral("sv"), QStringLiteral("sv-SE")},
        {QStringLiteral("Tamil"), QStringLiteral("ta"), QStringLiteral("ta-IN")},
        {QStringLiteral("Telugu"), QStringLiteral("te"), QStringLiteral("te-IN")},
        {QStringLiteral("Thai"), QStringLiteral("th"), QStringLiteral("th-TH")},
        {QStringLiteral("Turkish"), QStringLiteral("tr"), QStringLiteral("tr-TR")},
        {QStringLiteral("Ukrainian"), QStringLiteral("uk"), QStringLiteral("uk-UA")},
        {QStringLiteral("Urdu"), QStringLiteral("ur"), QStringLiteral("ur-PK")},
        {QStringLiteral("Uzbek"), QStringLiteral("uz"), QStringLiteral("uz-UZ")},
        {QStringLiteral("Vietnamese"), QStringLiteral("vi"), QStringLiteral("vi-VN")},
        {QStringLiteral("Zulu"), QStringLiteral("zu"), QStringLiteral("zu-ZA")},
    };
    return rows;
}

const QMap<QString, QString>& language_codes()
{
    static const QMap<QString, QString> codes = [] {
        QMap<QString, QString> m;
        for (const auto& row : language_table())
            m.insert(row.name, row.translation_code);
        return m;
    }();
    return codes;
}

const QMap<QString, QString>& speech_codes()
{
    static const QMap<QString, QString> codes = [] {
        QMap<QString, QString> m;
        for (const auto& row : language_table())
            m.insert(row.name, row.speech_code);
        return m;
    }();
    return codes;
}

const QStringList& languages()
{
    static const QStringList names = [] {
        QStringList list;
        for (const auto& row : language_table())
            list.append(row.name);
        return list;
    }();
    return names;
}

const QStringList& languages_sorted()
{
    // Plain character order (UTF-16 code units), not the locale's collation.
    static const QStringList names = [] {
        QStringList list = languages();
        std::sort(list.begin(), list.end(),
            [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
        return list;
    }();
    return names;
}
