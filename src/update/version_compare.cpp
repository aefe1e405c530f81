/*
 * Orders dotted version texts without converting them to integers, so no number is too long.
 * version_pieces keeps the all-digit pieces and compare_versions walks both lists. The first
 * difference decides, then the length: 1.16 is older than 1.16.0.
 */
#include "update/version_compare.h"

#include <algorithm>

namespace dialogs {
namespace {

bool all_digits(const QString& piece)
{
    return !piece.isEmpty()
        && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Needs pieces without leading zeros: more digits then means larger, so 10 beats 9.
int compare_numerals(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

QStringList version_pieces(const QString& version)
{
    QStringList pieces;
    for (const QString& piece : version.split(QLatin1Char('.'))) {
        if (!all_digits(piece))
            continue;
        qsizetype start = 0;
        // Stops before the last digit, so 000 becomes 0.
        while (start + 1 < piece.size() && piece[start] == u'0')
            ++start;
        pieces.append(piece.mid(start));
    }
    return pieces;
}

int compare_versions(const QString& a, const QString& b)
{
    const QStringList left = version_pieces(a);
    const QStringList right = version_pieces(b);
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int order = compare_numerals(left[i], right[i]);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

} // namespace dialogs
