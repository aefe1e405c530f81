#include "captions/line_breaking.h"

#include "captions/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace captions::layout {

namespace {

// ICU's iterators cost far more to make than to use, and are not shared
// between threads: one of each per thread, made on first use. Null when ICU
// has no data for them; text then breaks at spaces only and counts UTF-16
// units.
icu::BreakIterator* iterator(bool lines)
{
    thread_local const std::unique_ptr<icu::BreakIterator> line_iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    thread_local const std::unique_ptr<icu::BreakIterator> cluster_iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return lines ? line_iterator.get() : cluster_iterator.get();
}

// Runs `each(from, to)` over the units `it` finds in `text`, which must stay
// alive meanwhile (the iterator reads it in place).
template <typename Each> bool for_each_unit(icu::BreakIterator* it, QStringView text, Each each)
{
    if (!it || text.isEmpty())
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    it->setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        return false;
    }
    int32_t from = it->first();
    for (int32_t to = it->next(); to != icu::BreakIterator::DONE; to = it->next()) {
        each(qsizetype(from), qsizetype(to));
        from = to;
    }
    utext_close(&ut);
    return true;
}

int cluster_width(QStringView cluster)
{
    if (cluster.isEmpty())
        return 0;
    char32_t first = cluster[0].unicode();
    if (cluster[0].isHighSurrogate() && cluster.size() > 1 && cluster[1].isLowSurrogate())
        first = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    const int east_asian = u_getIntPropertyValue(UChar32(first), UCHAR_EAST_ASIAN_WIDTH);
    const bool wide = east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH;
    // Emoji are wide in the East Asian table but read as one character.
    return wide && !u_hasBinaryProperty(UChar32(first), UCHAR_EXTENDED_PICTOGRAPHIC) ? 2 : 1;
}

// The grapheme clusters of `text` as [from, to) offsets.
std::vector<std::pair<qsizetype, qsizetype>> clusters(QStringView text)
{
    std::vector<std::pair<qsizetype, qsizetype>> out;
    if (!for_each_unit(
            iterator(false), text, [&](qsizetype from, qsizetype to) { out.emplace_back(from, to); })) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype start = i;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            out.emplace_back(start, i + 1);
        }
    }
    return out;
}

// Closing quotes and brackets after the punctuation that ends a clause.
bool is_closer(char16_t c)
{
    return std::u16string_view(u"\"')]}»”’」』）】").find(c) != std::u16string_view::npos;
}

char16_t last_meaningful(const QString& text)
{
    qsizetype i = text.size();
    while (i > 0 && is_closer(text[i - 1].unicode()))
        --i;
    return i > 0 ? text[i - 1].unicode() : u'\0';
}

// Conjunctions and prepositions of the most spoken languages that use
// spaces: a line reads better when it begins with one than when it ends
// with one.
constexpr std::array<std::u16string_view, 86> LINK_WORDS
    = {u"a", u"after", u"al", u"als", u"and", u"as", u"at", u"au", u"auf", u"aus", u"avec", u"because",
        u"before", u"bei", u"but", u"by", u"car", u"che", u"com", u"como", u"con", u"dans", u"dass", u"de",
        u"del", u"den", u"denn", u"der", u"des", u"di", u"do", u"du", u"e", u"ed", u"en", u"et", u"for",
        u"from", u"für", u"if", u"in", u"into", u"mais", u"mit", u"na", u"nach", u"ni", u"no", u"o", u"oder",
        u"of", u"on", u"or", u"ou", u"par", u"para", u"pero", u"per", u"por", u"porque", u"pour", u"que",
        u"qui", u"quand", u"se", u"si", u"so", u"sur", u"than", u"that", u"to", u"um", u"und", u"until",
        u"von", u"when", u"where", u"which", u"while", u"who", u"with", u"y", u"zu", u"и", u"но", u"что"};

bool is_link_word(const QString& text)
{
    if (text.size() > 8)
        return false;
    const QString lower = text.toLower();
    const std::u16string_view word(
        reinterpret_cast<const char16_t*>(lower.utf16()), std::size_t(lower.size()));
    return std::find(LINK_WORDS.begin(), LINK_WORDS.end(), word) != LINK_WORDS.end();
}

} // namespace

int text_width(QStringView text)
{
    int width = 0;
    for (const auto& [from, to] : clusters(text))
        width += cluster_width(text.sliced(from, to - from));
    return width;
}

PieceCutter::PieceCutter(int max_width)
    : max_width_(std::max(1, max_width))
{
}

void PieceCutter::add(QStringView text, std::vector<Piece>& out)
{
    if (text.isEmpty())
        return;
    QString buffer = std::exchange(kept_, QString());
    buffer.append(text);
    const QChar last = buffer.back();
    const bool complete = is_whitespace(last) || is_word_separator(last) || last.isPunct();
    std::vector<std::pair<qsizetype, qsizetype>> units;
    if (!for_each_unit(
            iterator(true), buffer, [&](qsizetype from, qsizetype to) { units.emplace_back(from, to); })) {
        // Without ICU: a unit ends after each run of whitespace.
        qsizetype from = 0;
        for (qsizetype i = 1; i <= buffer.size(); ++i) {
            if (i == buffer.size() || (is_whitespace(buffer[i - 1]) && !is_whitespace(buffer[i]))) {
                units.emplace_back(from, i);
                from = i;
            }
        }
    }
    for (std::size_t u = 0; u < units.size(); ++u) {
        const QStringView unit = QStringView(buffer).sliced(units[u].first, units[u].second - units[u].first);
        if (u + 1 == units.size() && !complete) {
            kept_ = unit.toString();
            break;
        }
        cut(unit, out);
    }
}

void PieceCutter::flush(std::vector<Piece>& out)
{
    if (!kept_.isEmpty())
        cut(std::exchange(kept_, QString()), out);
}

void PieceCutter::reset()
{
    kept_.clear();
    space_pending_ = false;
}

void PieceCutter::cut(QStringView unit, std::vector<Piece>& out)
{
    qsizetype begin = 0;
    qsizetype end = unit.size();
    while (begin < end && is_whitespace(unit[begin]))
        ++begin;
    while (end > begin && is_whitespace(unit[end - 1]))
        --end;
    if (begin > 0)
        space_pending_ = true;
    if (begin == end)
        return;
    const QStringView core = unit.sliced(begin, end - begin);
    const bool space_before = std::exchange(space_pending_, end < unit.size());

    int width = 0;
    qsizetype start = 0;
    bool first = true;
    // A word wider than a line goes on in the next piece, cut between clusters.
    for (const auto& [from, to] : clusters(core)) {
        const int w = cluster_width(core.sliced(from, to - from));
        if (width > 0 && width + w > max_width_) {
            out.push_back({core.sliced(start, from - start).toString(), width, first && space_before});
            first = false;
            start = from;
            width = 0;
        }
        width += w;
    }
    out.push_back({core.sliced(start).toString(), width, first && space_before});
}

bool ends_sentence(const Piece& piece)
{
    return std::u16string_view(u".!?…。！？‼؟।॥").find(last_meaningful(piece.text))
        != std::u16string_view::npos;
}

BreakQuality break_after(const Piece& piece, const Piece* next)
{
    if (ends_sentence(piece))
        return BreakQuality::AfterSentence;
    if (std::u16string_view(u",;:、，；：—–،؛").find(last_meaningful(piece.text))
        != std::u16string_view::npos)
        return BreakQuality::AfterClause;
    if (next && next->space_before && is_link_word(next->text))
        return BreakQuality::BeforeLinkWord;
    return BreakQuality::Plain;
}

QString join(const std::vector<Piece>& pieces, std::size_t from, std::size_t to)
{
    QString line;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from && pieces[i].space_before)
            line += u' ';
        line += pieces[i].text;
    }
    return line;
}

std::optional<QStringList> balance_lines(const std::vector<Piece>& pieces, int lines, int chars)
{
    const std::size_t n = pieces.size();
    if (n == 0)
        return QStringList();
    // The fewest lines that hold them, filled greedily.
    int needed = 1;
    int total = 0;
    int line = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pieces[i].width > chars)
            return std::nullopt;
        const int gap = i > 0 && pieces[i].space_before ? 1 : 0;
        total += gap + pieces[i].width;
        if (line > 0 && line + gap + pieces[i].width > chars) {
            ++needed;
            line = pieces[i].width;
        } else {
            line += (line > 0 ? gap : 0) + pieces[i].width;
        }
    }
    if (needed > lines)
        return std::nullopt;

    // Breaks chosen for lines near the average width, with a bonus for each
    // break at a clause or sentence end or before a link word (the bonus is
    // worth so many columns of difference between two lines).
    const double target = double(total) / needed;
    auto bonus = [&](std::size_t j) -> double {
        switch (break_after(pieces[j - 1], &pieces[j])) {
        case BreakQuality::AfterSentence:
            return 300;
        case BreakQuality::AfterClause:
            return 160;
        case BreakQuality::BeforeLinkWord:
            return 72;
        case BreakQuality::Plain:
            break;
        }
        return 0;
    };
    constexpr double NONE = std::numeric_limits<double>::infinity();
    // cost[m][j]: pieces [0, j) on m lines; from[m][j]: where the last of them begins.
    std::vector<std::vector<double>> cost(std::size_t(needed) + 1, std::vector<double>(n + 1, NONE));
    std::vector<std::vector<std::size_t>> from(std::size_t(needed) + 1, std::vector<std::size_t>(n + 1, 0));
    cost[0][0] = 0;
    for (std::size_t m = 1; m <= std::size_t(needed); ++m) {
        for (std::size_t j = 1; j <= n; ++j) {
            int w = 0;
            for (std::size_t i = j; i-- > 0;) {
                w += pieces[i].width + (i + 1 < j && pieces[i + 1].space_before ? 1 : 0);
                if (w > chars)
                    break;
                if (cost[m - 1][i] == NONE)
                    continue;
                const double d = w - target;
                const double c = cost[m - 1][i] + d * d - (j < n ? bonus(j) : 0);
                if (c < cost[m][j]) {
                    cost[m][j] = c;
                    from[m][j] = i;
                }
            }
        }
    }
    QStringList out;
    for (std::size_t m = std::size_t(needed), j = n; m > 0; --m) {
        const std::size_t i = from[m][j];
        out.prepend(join(pieces, i, j));
        j = i;
    }
    return out;
}

} // namespace captions::layout
