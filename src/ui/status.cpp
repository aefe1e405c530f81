/*
 * Turns a raw status text into the words and dot colour the status line shows. derive_status looks
 * the first code point up in INDICATORS: a circle is cut off with the spaces after it, while 🔔 and
 * 🔇 stay. Empty or unmarked text gets the grey dot.
 */
#include "ui/status.h"

#include "base/product.h"

namespace {

struct Indicator {
    char32_t code_point;
    QLatin1StringView colour;
    bool hidden;
};

constexpr Indicator INDICATORS[] = {
    {U'\U0001F7E2', product::GREEN, true}, // 🟢
    {U'\U0001F7E1', product::AMBER, true}, // 🟡
    {U'\U0001F534', product::RED, true}, // 🔴
    {U'\u26AA', product::MUTED_GREY, true}, // ⚪
    {U'\U0001F514', product::BRAND_ACCENT, false}, // 🔔
    {U'\U0001F507', product::AMBER, false}, // 🔇
};

} // namespace

StatusView derive_status(const QString& status)
{
    if (status.isEmpty())
        return {QString(), QString(product::MUTED_GREY)};
    // An emoji above 0xFFFF takes two UTF-16 units, so its width is 2.
    const char32_t first = status.at(0).isHighSurrogate() && status.size() > 1
        ? QChar::surrogateToUcs4(status.at(0), status.at(1))
        : status.at(0).unicode();
    const qsizetype width = first > 0xFFFF ? 2 : 1;
    for (const Indicator& indicator : INDICATORS) {
        if (indicator.code_point != first)
            continue;
        if (!indicator.hidden)
            return {status, QString(indicator.colour)};
        qsizetype start = width;
        while (start < status.size() && status.at(start).isSpace())
            ++start;
        return {status.mid(start), QString(indicator.colour)};
    }
    return {status, QString(product::MUTED_GREY)};
}
