#include "outputs/cea608_text.h"

#include <QLocale>

#include <algorithm>
#include <array>

namespace cea608 {
namespace {

// libcaption's character map (eia608_charmap.c), beyond printable ASCII:
// the basic set puts á é í ó ú ç ÷ Ñ ñ █ and ’ where ASCII has * \ ^ _ ` { | } ~
// and ', and the extended sets bring those back.
constexpr std::array<char32_t, 82> NON_ASCII = {
    // Basic North American, in place of ASCII characters
    U'á', U'é', U'í', U'ó', U'ú', U'ç', U'÷', U'Ñ', U'ñ', U'\u2588', U'\u2019',
    // Special North American
    U'®', U'°', U'½', U'¿', U'\u2122', U'¢', U'£', U'\u266A', U'à', U'\u00A0', U'è', U'â', U'ê', U'î', U'ô',
    U'û',
    // Extended Spanish / miscellaneous
    U'Á', U'É', U'Ó', U'Ú', U'Ü', U'ü', U'\u2018', U'¡', U'©', U'\u2120', U'\u2022', U'\u201C', U'\u201D',
    U'\u2014',
    // Extended French
    U'À', U'Â', U'Ç', U'È', U'Ê', U'Ë', U'ë', U'Î', U'Ï', U'ï', U'Ô', U'Ù', U'ù', U'Û', U'«', U'»',
    // Portuguese
    U'Ã', U'ã', U'Í', U'Ì', U'ì', U'Ò', U'ò', U'Õ', U'õ',
    // German / Danish
    U'Ä', U'ä', U'Ö', U'ö', U'ß', U'¥', U'¤', U'¦', U'Å', U'å', U'Ø', U'ø', U'\u250C', U'\u2510', U'\u2514',
    U'\u2518'};

struct Fallback {
    char32_t from;
    const char* to; // ASCII
};

// Common stand-ins. Typographic quotes and the em dash are in the set, yet
// each extended character goes out as a basic one that a decoder without
// the extended set shows instead; plain forms read the same everywhere.
constexpr std::array<Fallback, 40> FALLBACKS = {{
    {U'\u201C', "\""},
    {U'\u201D', "\""},
    {U'\u201E', "\""},
    {U'\u201F', "\""},
    {U'\u2033', "\""},
    {U'\u2018', "'"},
    {U'\u2019', "'"},
    {U'\u201A', "'"},
    {U'\u201B', "'"},
    {U'\u2032', "'"},
    {U'`', "'"},
    {U'\u00B4', "'"},
    {U'\u2010', "-"},
    {U'\u2011', "-"},
    {U'\u2012', "-"},
    {U'\u2013', "-"},
    {U'\u2014', "-"},
    {U'\u2015', "-"},
    {U'\u2212', "-"},
    {U'\u2026', "..."},
    {U'\u00A0', " "},
    {U'\t', " "},
    {U'\n', " "},
    {U'\r', " "},
    {U'œ', "oe"},
    {U'Œ', "OE"},
    {U'æ', "ae"},
    {U'Æ', "AE"},
    {U'\u1E9E', "SS"},
    {U'ł', "l"},
    {U'Ł', "L"},
    {U'đ', "d"},
    {U'Đ', "D"},
    {U'ı', "i"},
    {U'€', "EUR"},
    {U'×', "x"},
    {U'\u2039', "<"},
    {U'\u203A', ">"},
    {U'þ', "th"},
    {U'ð', "d"},
}};

const Fallback* fallback_of(char32_t c)
{
    const auto* found
        = std::find_if(FALLBACKS.begin(), FALLBACKS.end(), [c](const Fallback& f) { return f.from == c; });
    return found == FALLBACKS.end() ? nullptr : found;
}

bool is_space(char32_t c)
{
    return (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append(QString& out, char32_t c)
{
    out.append(QString::fromUcs4(&c, 1));
}

} // namespace

bool in_set(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return c != U'`';
    return std::find(NON_ASCII.begin(), NON_ASCII.end(), c) != NON_ASCII.end();
}

QString mapped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (const Fallback* f = fallback_of(c)) {
            out.append(QLatin1StringView(f->to));
        } else if (in_set(c)) {
            append(out, c);
        } else if (is_space(c)) {
            out.append(u' ');
        } else {
            // The letter without its marks (ś as s), or a compatibility
            // form (ﬁ as fi, ² as 2); what is still outside the set goes.
            const QString parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
            for (const char32_t p : parts.toUcs4()) {
                if (in_set(p) && !QChar::isMark(p))
                    append(out, p);
            }
        }
    }
    return out;
}

QString caption_text(const QStringList& rows)
{
    QStringList kept = rows;
    kept.removeAll(QString());
    auto size = [&kept] { return kept.join(u'\n').toUtf8().size(); };
    while (!kept.isEmpty() && size() > MAX_CAPTION_BYTES) {
        QString last = kept.takeLast();
        const qsizetype space = last.lastIndexOf(u' ');
        if (space > 0)
            last.truncate(space);
        else if (!kept.isEmpty())
            last.clear();
        else
            last.chop(1); // one word longer than a caption holds
        last = last.trimmed();
        if (!last.isEmpty())
            kept.append(last);
    }
    return kept.join(u'\n');
}

bool language_fits(const QString& code)
{
    const QLocale locale(code);
    if (locale.language() == QLocale::C)
        return false;
    return locale.script() == QLocale::LatinScript;
}

} // namespace cea608
