/*
 * Turns transcript chunks into filtered caption text and keeps the segment from which the current
 * caption is read. A chunk is joined to what was held before, split after its last finished word,
 * passed through the glossary and the censor, posted to the UI queue and appended to the segment.
 * The caption step pages that segment or, after a silence, empties it and lets the held words go.
 * The changing fields share one mutex, which is released before censoring, posting and pushing.
 */
#include "captions/caption_state.h"

#include "captions/caption_constants.h"
#include "captions/censor.h"
#include "captions/glossary.h"
#include "captions/unicode_text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace captions {

TranscriptSplit split_transcript(const QString& raw)
{
    if (raw.isEmpty())
        return {};
    const QChar last = raw.back();
    if (is_whitespace(last) || is_word_separator(last))
        return {raw, QString()};
    // Only whitespace stops this scan, so a separator inside the run stays with the held word:
    // "good mor" emits "good " and holds "mor".
    qsizetype start = raw.size();
    while (start > 0 && !is_whitespace(raw[start - 1]))
        --start;
    return {raw.first(start), raw.sliced(start)};
}

std::optional<QString> page_caption(const QString& seg, int limit)
{
    // A text of at most `limit` UTF-16 units has at most that many code points.
    if (limit < 1 || seg.size() <= limit)
        return std::nullopt;

    // UTF-16 offset of each code point, so that positions count characters
    // and a cut never splits a surrogate pair.
    std::vector<qsizetype> starts;
    starts.reserve(static_cast<std::size_t>(seg.size()));
    for (qsizetype i = 0; i < seg.size(); ++i) {
        starts.push_back(i);
        if (seg[i].isHighSurrogate() && i + 1 < seg.size() && seg[i + 1].isLowSurrogate())
            ++i;
    }
    const auto length = static_cast<qsizetype>(starts.size());
    if (length <= limit)
        return std::nullopt;

    // With a limit of 40 the search runs from position 39 down to 10. A single space at 35 makes
    // the remaining caption start at 36; with no space in that range it starts at 40.
    qsizetype cut = limit;
    for (qsizetype p = limit - 1; p >= std::max<qsizetype>(0, limit - PAGING_SPACE_WINDOW); --p) {
        if (seg[starts[static_cast<std::size_t>(p)]] == u' ') {
            cut = p;
            break;
        }
    }
    QStringView rest = QStringView(seg).sliced(starts[static_cast<std::size_t>(cut)]);
    while (!rest.isEmpty() && is_whitespace(rest.front()))
        rest = rest.sliced(1);
    return rest.toString();
}

} // namespace captions

CaptionState::CaptionState(UiQueue& text_queue, const Censor& censor, WallClock clock, int lane)
    : text_queue_(text_queue)
    , lane_(lane)
    , censor_(censor)
    , clock_(std::move(clock))
{
}

void CaptionState::add_transcript_text(const QString& chunk)
{
    const double now = clock_();
    QString to_emit;
    {
        std::lock_guard lock(mutex_);
        // Set even when the whole chunk ends up held, so a word arriving in pieces puts off the
        // silence break.
        last_text_time_ = now;
        // The words held for the glossary precede the unfinished word in the transcript, so this
        // order restores the text as it came.
        captions::TranscriptSplit split
            = captions::split_transcript(std::exchange(glossary_held_, QString()) + pending_word_ + chunk);
        pending_word_ = std::move(split.held);
        to_emit = std::move(split.to_emit);
        if (glossary_ && !to_emit.isEmpty()) {
            captions::Glossary::Applied applied = glossary_->apply(to_emit, false);
            to_emit = std::move(applied.text);
            glossary_held_ = std::move(applied.held);
        }
    }
    if (to_emit.isEmpty())
        return;
    const QString filtered = censor_.censor(to_emit);
    post(filtered);
    std::lock_guard lock(mutex_);
    current_segment_.append(filtered);
    // The segment still grows while captions are hidden, but this text is kept out of what
    // take_added hands on.
    if (!captions_hidden_)
        added_.append(filtered);
}

void CaptionState::post(const QString& text)
{
    text_queue_.push(ui_message::Caption{text, lane_});
}

void CaptionState::end_turn()
{
    std::lock_guard lock(mutex_);
    // The held word is left alone, so it opens the next turn's caption once it is complete.
    current_segment_.clear();
}

std::optional<QString> CaptionState::_caption_step(
    const std::optional<QString>& last_pushed, int pp_max_chars, bool pp_enabled, const PpSend& pp_send)
{
    const double now = clock_();
    QString seg;
    QString held_word;
    QString segment_at_break;
    std::shared_ptr<const captions::Glossary> glossary;
    bool silence_break = false;
    bool hidden = false;
    {
        std::lock_guard lock(mutex_);
        seg = captions::trimmed(current_segment_);
        if (std::optional<QString> kept = captions::page_caption(seg, pp_max_chars)) {
            // The whitespace that ended the segment keeps a word that is still
            // held apart from the caption's last word.
            QString paged = *kept;
            paged.append(captions::trailing_whitespace(current_segment_));
            current_segment_ = std::move(paged);
            seg = std::move(*kept);
        }
        // Exactly 2.5 s is not yet a break. Requiring some text keeps the break from repeating at
        // each later step, and from firing before the first chunk, when the last text time is
        // still 0.
        if (now - last_text_time_ > captions::SILENCE_BREAK_SECONDS
            && (!seg.isEmpty() || !pending_word_.isEmpty() || !glossary_held_.isEmpty())) {
            silence_break = true;
            held_word = std::exchange(glossary_held_, QString()) + std::exchange(pending_word_, QString());
            segment_at_break = std::exchange(current_segment_, QString());
            glossary = glossary_;
        }
        hidden = captions_hidden_;
    }

    if (silence_break && !held_word.isEmpty()) {
        if (glossary)
            held_word = glossary->apply(held_word, true).text;
        const QString filtered = censor_.censor(held_word);
        post(filtered);
        // The last word joins only this copy: "we are " and "done" give "we are done" to push,
        // while the reported caption is already empty.
        seg = captions::trimmed(QString(segment_at_break + filtered));
        std::lock_guard lock(mutex_);
        if (!captions_hidden_)
            added_.append(filtered);
    }

    // Paging, the silence break and the posting of held words have happened by now; hiding holds
    // back only the push.
    if (hidden)
        return last_pushed;
    if (pp_enabled && !seg.isEmpty() && seg != last_pushed) {
        if (pp_send)
            pp_send(seg);
        return seg;
    }
    return last_pushed;
}

QString CaptionState::reported_caption() const
{
    QString segment;
    {
        std::lock_guard lock(mutex_);
        if (captions_hidden_)
            return {};
        segment = current_segment_;
    }
    // The stored segment keeps its trailing whitespace, which separates the next word appended to
    // it.
    return captions::trimmed(segment);
}

void CaptionState::reset_for_run()
{
    std::lock_guard lock(mutex_);
    // Text not yet taken goes too, or it would reach the sinks as part of the new run.
    added_.clear();
    pending_word_.clear();
    glossary_held_.clear();
    current_segment_.clear();
}

void CaptionState::set_glossary(std::shared_ptr<const captions::Glossary> glossary)
{
    std::lock_guard lock(mutex_);
    glossary_ = std::move(glossary);
}

std::shared_ptr<const captions::Glossary> CaptionState::glossary() const
{
    std::lock_guard lock(mutex_);
    return glossary_;
}

bool CaptionState::toggle_hidden()
{
    std::lock_guard lock(mutex_);
    // Emptied in both directions, so words gathered while hidden do not appear when captions are
    // shown again.
    current_segment_.clear();
    pending_word_.clear();
    glossary_held_.clear();
    added_.clear();
    captions_hidden_ = !captions_hidden_;
    return captions_hidden_;
}

QString CaptionState::take_added()
{
    std::lock_guard lock(mutex_);
    // Taking empties the store under the same lock, so each piece is handed out once and a second
    // consumer would miss it.
    return std::exchange(added_, QString());
}

bool CaptionState::captions_hidden() const
{
    std::lock_guard lock(mutex_);
    return captions_hidden_;
}

QString CaptionState::current_segment() const
{
    std::lock_guard lock(mutex_);
    return current_segment_;
}

QString CaptionState::pending_word() const
{
    std::lock_guard lock(mutex_);
    return pending_word_;
}

double CaptionState::last_text_time() const
{
    std::lock_guard lock(mutex_);
    return last_text_time_;
}
