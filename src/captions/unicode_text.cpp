/*
 * Classifies single UTF-16 units by fixed rules and builds trimming and code point counting on
 * them, with no state kept between calls.
 */
#include "captions/unicode_text.h"

namespace captions {

bool is_whitespace(QChar c)
{
    // QChar::isSpace leaves out the information separators FS, GS, RS and US,
    // which Unicode also counts as whitespace.
    const char16_t u = c.unicode();
    return c.isSpace() || (u >= 0x1C && u <= 0x1F);
}

bool is_word_separator(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\n':
    case u'\t':
    case u'.':
    case u',':
    case u'!':
    case u'?':
    case u';':
    case u':':
    case u'"':
    case u'\'':
        return true;
    default:
        return false;
    }
}

bool is_line_boundary(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_whitespace(text[begin]))
        ++begin;
    // This scan stops at begin, so text that is all whitespace yields an empty string, not a
    // negative length.
    while (end > begin && is_whitespace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QStringView trailing_whitespace(QStringView text)
{
    qsizetype start = text.size();
    while (start > 0 && is_whitespace(text[start - 1]))
        --start;
    // The result is a view into the caller's characters, valid only while they live.
    return text.sliced(start);
}

qsizetype code_point_count(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The size check comes before the read of the next unit. A surrogate without its partner
        // counts as one; "a" followed by a surrogate pair is three units and gives 2.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace captions
