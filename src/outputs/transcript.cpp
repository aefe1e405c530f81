/*
 * Turns the changing captions of one language into timed records and formats them for text, WebVTT
 * and SubRip files. CaptionLines compares each new text with the last and gives out what was
 * cleared or paged away. CueMaker passes text to the layout engine and turns the frames that come
 * back into cues. Both remember what is on screen and take the time from the caller, so calls must
 * come in time order; the formatting functions keep no state.
 */
#include "outputs/transcript.h"

#include "captions/unicode_text.h"

#include <algorithm>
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
        begin(now, wall);
    } else if (const QString dropped = dropped_by_paging(current_, text); !dropped.isEmpty()) {
        // Before begin(), which overwrites the start, wall time and speaker that the finished part
        // still needs.
        done = finish(dropped, now);
        begin(now, wall);
    }
    current_ = text;
    return done;
}

void CaptionLines::ended(const QString& text, double now, const QDateTime& wall)
{
    if (current_.isEmpty())
        begin(now, wall);
    // Replaces the text without looking for paging, so nothing is finished here.
    current_ = text;
}

void CaptionLines::begin(double now, const QDateTime& wall)
{
    start_ = now;
    shown_at_ = wall;
    // Copied, so that a name set while a caption is showing waits for the next one.
    current_speaker_ = speaker_;
}

std::optional<Finished> CaptionLines::cleared(double now)
{
    if (current_.isEmpty())
        return std::nullopt;
    // Emptying current_ makes a second clear return nothing and the next change begin a new
    // caption.
    return finish(std::exchange(current_, QString()), now);
}

std::optional<Finished> CaptionLines::finish(QString text, double now)
{
    text = captions::trimmed(text);
    if (text.isEmpty())
        return std::nullopt;
    return Finished{std::move(text), shown_at_, start_, std::max(now, start_), current_speaker_};
}

// Example: "we went to the" followed by "to the park" share "to the", so "we went " is returned.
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
    // No common words: the whole of the old caption was replaced.
    return before;
}

QString speaker_name(const QString& name)
{
    QString cleaned;
    for (const QChar c : name)
        cleaned += c.category() == QChar::Other_Control || captions::is_line_boundary(c) ? QChar(u' ') : c;
    cleaned = captions::trimmed(cleaned);
    // Cut between characters, never inside a surrogate pair.
    if (captions::code_point_count(cleaned) > MAX_SPEAKER_CHARS) {
        qsizetype end = 0;
        // Steps over one character at a time, two units for a surrogate pair, so 60 emoji outside
        // the basic plane keep all 120 units.
        for (int n = 0; n < MAX_SPEAKER_CHARS; ++n)
            end += cleaned[end].isHighSurrogate() && end + 1 < cleaned.size() ? 2 : 1;
        cleaned = captions::trimmed(QStringView(cleaned).first(end));
    }
    return cleaned;
}

QString text_line(const Finished& caption)
{
    const QString said = caption.speaker.isEmpty()
        ? one_line(caption.text)
        : one_line(caption.speaker) + QStringLiteral(": ") + one_line(caption.text);
    // Both values go into a single arg() call, so a "%1" spoken in a caption is not taken for a
    // placeholder.
    return QStringLiteral("[%1] %2\n").arg(caption.shown_at.toString(QStringLiteral("HH:mm:ss")), said);
}

captions::layout::Style cue_style()
{
    captions::layout::Style style;
    style.lines = 2;
    style.chars = 42;
    style.mode = captions::layout::Mode::PopOn;
    style.min_seconds = 1.0;
    style.max_seconds = 7.0;
    return style;
}

CueMaker::CueMaker()
    : layout_(cue_style())
{
}

std::vector<Cue> CueMaker::text(double now, const QString& text)
{
    return take(layout_.step(captions::layout::event::Text{now, text}));
}

std::vector<Cue> CueMaker::silence(double now)
{
    return take(layout_.step(captions::layout::event::Silence{now}));
}

std::vector<Cue> CueMaker::clear(double now)
{
    return take(layout_.step(captions::layout::event::Clear{now}));
}

std::vector<Cue> CueMaker::finish(double now)
{
    std::vector<Cue> done = silence(now);
    // Whatever waits is shown, and the blank after it comes, by its own times.
    while (const std::optional<double> due = layout_.next_due()) {
        // Stepped at the due time rather than at `now`, so the last cues may end after the run
        // does. The loop ends once the layout has nothing more due.
        std::vector<Cue> more = take(layout_.step(captions::layout::event::Tick{*due}));
        done.insert(done.end(), more.begin(), more.end());
    }
    return done;
}

std::vector<Cue> CueMaker::take(const std::vector<captions::layout::Frame>& frames)
{
    const captions::layout::Style& style = layout_.style();
    std::vector<Cue> done;
    for (const captions::layout::Frame& frame : frames) {
        // Any frame ends the open cue, a blank one too; only a frame with lines opens another.
        if (open_) {
            // A cue cut short (Clear) still lasts its minimum; the next one
            // then starts after it.
            open_->end
                = std::clamp(frame.t, open_->start + style.min_seconds, open_->start + style.max_seconds);
            // Example: a cue from 10.0 cleared at 10.4 ends at 11.0, and a frame at 10.6 then
            // starts at 11.0. With no frame until 20.0 it would end at 17.0.
            free_from_ = open_->end;
            done.push_back(std::move(*open_));
            open_.reset();
        }
        // The end stays 0.0 until the next frame sets it, so an open cue must not be given out.
        if (!frame.lines.isEmpty())
            open_ = Cue{std::max(frame.t, free_from_), 0.0, frame.lines, speaker_};
    }
    return done;
}

QString vtt_head()
{
    return QStringLiteral("WEBVTT\n\n");
}

QString vtt_time(double seconds)
{
    // Rounded once, before splitting, so that 59.9996 carries over to 00:01:00.000 instead of
    // showing 1000 milliseconds.
    const auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString srt_time(double seconds)
{
    QString time = vtt_time(seconds);
    // The milliseconds are exactly three digits, so the dot is fourth from the end however long
    // the hours grow.
    time[time.size() - 4] = u',';
    return time;
}

namespace {

// Cue text is markup: its own "&", "<" and ">" are written as references
// (which also keeps a "-->" out of it).
QString vtt_escaped(const QString& text)
{
    QString out = one_line(text);
    // "&" goes first; later it would also change the references just written, making "&lt;" into
    // "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    return out;
}

// A cue must last a moment to be shown at all.
double cue_end(const Cue& cue)
{
    return std::max(cue.end, cue.start + 0.001);
}

} // namespace

QString vtt_cue(int number, const Cue& cue)
{
    QStringList lines;
    for (const QString& line : cue.lines)
        lines.append(vtt_escaped(line));
    QString text = lines.join(u'\n');
    // The voice tag is left open, which WebVTT allows when it spans the whole cue. Escaping the
    // name keeps a ">" in it from closing the tag early.
    if (!cue.speaker.isEmpty())
        text.prepend(QStringLiteral("<v %1>").arg(vtt_escaped(cue.speaker)));
    // The number is filled in first, as its digits cannot form a placeholder; the times and text
    // follow in one call for the same reason as in text_line.
    return QStringLiteral("%1\n%2 --> %3\n%4\n\n")
        .arg(number)
        .arg(vtt_time(cue.start), vtt_time(cue_end(cue)), text);
}

QString srt_cue(int number, const Cue& cue)
{
    // SubRip has no escapes: an arrow in the text would read as a timing.
    QStringList lines;
    for (const QString& line : cue.lines)
        lines.append(one_line(line).replace(QStringLiteral("-->"), QStringLiteral("->")));
    return QStringLiteral("%1\n%2 --> %3\n%4\n\n")
        .arg(number)
        .arg(srt_time(cue.start), srt_time(cue_end(cue)), lines.join(u'\n'));
}

QString file_stem(const QDateTime& run_start, const QString& language)
{
    QString name = language;
    for (QChar& c : name) {
        // Windows refuses these characters in names, and a slash would point into another folder:
        // "A/B" becomes "A-B". The time uses dashes because a colon is among them.
        if (QStringView(u"/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'-';
    }
    return run_start.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss ")) + name;
}

} // namespace transcript
