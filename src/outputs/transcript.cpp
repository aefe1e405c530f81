#include "outputs/transcript.h"

#include "captions/unicode_text.h"

#include <cmath>
#include <utility>

namespace transcript {

namespace {

// A caption on one line of the file.
QString one_line(QString text)
{
    for (QChar& c : text) {
        if (captions::is_line_boundary(c))
            c = u' ';
    }
    return text;
}

} // namespace

std::optional<Finished> CaptionLines::changed(const QString& text, double now, const QDateTime& wall)
{
    std::optional<Finished> done;
    if (current_.isEmpty()) {
        start_ = now;
        shown_at_ = wall;
    } else if (const QString dropped = dropped_by_paging(current_, text); !dropped.isEmpty()) {
        done = finish(dropped, now);
        start_ = now;
        shown_at_ = wall;
    }
    current_ = text;
    return done;
}

void CaptionLines::ended(const QString& text, double now, const QDateTime& wall)
{
    if (current_.isEmpty()) {
        start_ = now;
        shown_at_ = wall;
    }
    current_ = text;
}

std::optional<Finished> CaptionLines::cleared(double now)
{
    if (current_.isEmpty())
        return std::nullopt;
    return finish(std::exchange(current_, QString()), now);
}

std::optional<Finished> CaptionLines::finish(QString text, double now)
{
    text = captions::trimmed(text);
    if (text.isEmpty())
        return std::nullopt;
    return Finished{std::move(text), shown_at_, start_, std::max(now, start_)};
}

QString dropped_by_paging(const QString& before, const QString& after)
{
    if (after.startsWith(before))
        return {};
    // Paging keeps the newest words whole: the longest end of `before` that
    // `after` begins with, starting at a word.
    for (qsizetype k = std::min(before.size(), after.size()); k > 0; --k) {
        const qsizetype cut = before.size() - k;
        if (cut > 0 && !captions::is_whitespace(before[cut - 1]))
            continue;
        if (QStringView(before).sliced(cut) == QStringView(after).first(k))
            return before.first(cut);
    }
    return before;
}

QString text_line(const Finished& caption)
{
    return QStringLiteral("[%1] %2\n")
        .arg(caption.shown_at.toString(QStringLiteral("HH:mm:ss")), one_line(caption.text));
}

QString vtt_head()
{
    return QStringLiteral("WEBVTT\n\n");
}

QString vtt_time(double seconds)
{
    const auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString vtt_cue(int number, const Finished& caption)
{
    // Cue text is markup: its own "&", "<" and ">" are written as references
    // (which also keeps a "-->" out of it), and it is one line.
    QString text = one_line(caption.text);
    text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    // A cue must last a moment to be shown at all.
    const double end = std::max(caption.end, caption.start + 0.001);
    return QStringLiteral("%1\n%2 --> %3\n%4\n\n")
        .arg(number)
        .arg(vtt_time(caption.start), vtt_time(end), text);
}

QString file_stem(const QDateTime& run_start, const QString& language)
{
    QString name = language;
    for (QChar& c : name) {
        if (QStringView(u"/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'-';
    }
    return run_start.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss ")) + name;
}

} // namespace transcript
