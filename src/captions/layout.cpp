#include "captions/layout.h"

#include <algorithm>
#include <cmath>

namespace captions::layout {

namespace {

template <typename T> T within(T value, T low, T high)
{
    // Also catches NaN, which compares false with everything.
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

// How full the bottom line must be before a break that reads well is taken
// early (roll-up cannot look ahead, so it breaks where the sentence does).
double early_break_fill(BreakQuality quality)
{
    switch (quality) {
    case BreakQuality::AfterSentence:
        return 0.4;
    case BreakQuality::AfterClause:
        return 0.6;
    case BreakQuality::BeforeLinkWord:
        return 0.75;
    case BreakQuality::Plain:
        break;
    }
    return 2.0;
}

} // namespace

Style clamped(Style style)
{
    style.lines = within(style.lines, 1, 4);
    style.chars = within(style.chars, 10, 200);
    style.min_seconds = within(style.min_seconds, 0.0, 10.0);
    style.max_seconds = within(style.max_seconds, std::max(1.0, style.min_seconds), 60.0);
    style.chars_per_second = within(style.chars_per_second, 1.0, 1000.0);
    style.max_delay_seconds = within(style.max_delay_seconds, 0.0, 30.0);
    return style;
}

Style paced(Style style, double pace)
{
    style.min_seconds *= pace;
    style.max_seconds *= pace;
    style.max_delay_seconds *= pace;
    style.chars_per_second /= pace;
    return clamped(style);
}

Layout::Layout(Style style)
    : style_(clamped(style))
    , cutter_(style_.chars)
{
}

std::vector<Frame> Layout::step(const Event& event)
{
    std::vector<Frame> frames;
    if (const auto* text = std::get_if<event::Text>(&event)) {
        const double t = std::max(text->t, now_);
        advance(t, frames);
        cut_.clear();
        cutter_.add(text->text, cut_);
        take(cut_, t);
        advance(t, frames);
    } else if (const auto* silence = std::get_if<event::Silence>(&event)) {
        const double t = std::max(silence->t, now_);
        advance(t, frames);
        cut_.clear();
        cutter_.flush(cut_);
        take(cut_, t);
        close_block(t);
        queue_.push_back({Kind::Break, t, {}, {}, 0});
        advance(t, frames);
    } else if (const auto* clear = std::get_if<event::Clear>(&event)) {
        const double t = std::max(clear->t, now_);
        advance(t, frames);
        queue_.clear();
        gathering_.clear();
        gathered_at_.clear();
        cutter_.reset();
        blank(t, frames);
        next_free_ = t;
    } else if (const auto* tick = std::get_if<event::Tick>(&event)) {
        advance(std::max(tick->t, now_), frames);
    }
    return frames;
}

std::optional<double> Layout::next_due() const
{
    std::optional<double> due = due_of_head();
    if (!gathering_.empty()) {
        const double gathered = gathering_since_ + POP_ON_GATHER_SECONDS;
        due = due ? std::min(*due, gathered) : gathered;
    }
    return due;
}

void Layout::advance(double t, std::vector<Frame>& frames)
{
    for (;;) {
        // In order of time: a block gathered long enough, or the queue's head.
        const std::optional<double> due = due_of_head();
        const double gathered = gathering_since_ + POP_ON_GATHER_SECONDS;
        if (!gathering_.empty() && gathered <= t && (!due || gathered < *due)) {
            close_block(gathered);
            continue;
        }
        if (!due || *due > t)
            break;
        if (queue_.empty()) {
            blank(*due, frames);
            continue;
        }
        const Item item = std::move(queue_.front());
        queue_.pop_front();
        switch (item.kind) {
        case Kind::Piece:
            show_piece(item.piece, *due, frames);
            break;
        case Kind::Block:
            show_block(item, *due, frames);
            break;
        case Kind::Break:
            blank(*due, frames);
            next_free_ = *due;
            break;
        }
    }
    now_ = std::max(now_, t);
}

std::optional<double> Layout::due_of_head() const
{
    if (queue_.empty()) {
        // Up too long with nothing new, even while a slow block gathers.
        if (screen_.isEmpty())
            return std::nullopt;
        return changed_at_ + style_.max_seconds;
    }
    const Item& head = queue_.front();
    const double shown_for_min = changed_at_ + style_.min_seconds;
    switch (head.kind) {
    case Kind::Piece: {
        // The reading rate holds text back, but never more than the delay
        // allowed; a line scrolls off only after its minimum time.
        double at = std::max(head.at, std::min(next_free_, head.at + style_.max_delay_seconds));
        if (starts_line(head.piece) && screen_.size() == style_.lines)
            at = std::max(at, line_shown_at_.front() + style_.min_seconds);
        return std::max(std::min(at, latest(head)), changed_at_);
    }
    case Kind::Block: {
        if (screen_.isEmpty())
            return std::max(head.at, changed_at_);
        const double read = changed_at_ + shown_width_ / style_.chars_per_second;
        const double at
            = std::max({head.at, shown_for_min, std::min(read, head.at + style_.max_delay_seconds)});
        return std::max(std::min(at, latest(head)), changed_at_);
    }
    case Kind::Break:
        return screen_.isEmpty() ? std::max(head.at, changed_at_) : std::max(head.at, shown_for_min);
    }
    return std::nullopt;
}

double Layout::latest(const Item& item) const
{
    // A burst (the backlog after an outage, a long sentence at once) is not
    // played out a line a second for minutes: nothing shows later than the
    // delay allowed and one minimum after it came, and the screen skips to
    // the newest.
    return item.at + style_.max_delay_seconds + style_.min_seconds;
}

bool Layout::starts_line(const Piece& piece) const
{
    if (screen_.isEmpty() || !last_piece_)
        return true;
    const int gap = piece.space_before ? 1 : 0;
    if (line_widths_.back() + gap + piece.width > style_.chars)
        return true;
    const double fill = double(line_widths_.back()) / style_.chars;
    return fill >= early_break_fill(break_after(*last_piece_, &piece));
}

void Layout::show_piece(const Piece& piece, double at, std::vector<Frame>& frames)
{
    const int gap = piece.space_before ? 1 : 0;
    if (starts_line(piece)) {
        if (screen_.size() == style_.lines) {
            screen_.removeFirst();
            line_widths_.erase(line_widths_.begin());
            line_shown_at_.erase(line_shown_at_.begin());
        }
        screen_.append(piece.text);
        line_widths_.push_back(piece.width);
        line_shown_at_.push_back(at);
    } else {
        if (gap)
            screen_.back() += u' ';
        screen_.back() += piece.text;
        line_widths_.back() += gap + piece.width;
    }
    last_piece_ = piece;
    changed_at_ = at;
    // What the reader still owes is never more than the delay allowed.
    next_free_ = std::min(std::max(next_free_, at) + (gap + piece.width) / style_.chars_per_second,
        at + style_.max_delay_seconds);
    frames.push_back({at, screen_});
}

void Layout::show_block(const Item& block, double at, std::vector<Frame>& frames)
{
    screen_ = block.lines;
    shown_width_ = block.width;
    changed_at_ = at;
    frames.push_back({at, screen_});
}

void Layout::blank(double at, std::vector<Frame>& frames)
{
    last_piece_.reset();
    if (screen_.isEmpty())
        return;
    screen_.clear();
    line_widths_.clear();
    line_shown_at_.clear();
    shown_width_ = 0;
    changed_at_ = at;
    frames.push_back({at, {}});
}

void Layout::take(std::vector<Piece>& pieces, double at)
{
    for (Piece& piece : pieces) {
        if (style_.mode == Mode::RollUp)
            queue_.push_back({Kind::Piece, at, std::move(piece), {}, 0});
        else
            gather(piece, at);
    }
}

void Layout::gather(const Piece& piece, double at)
{
    if (!gathering_.empty()) {
        gathering_.push_back(piece);
        const bool fits = fill(gathering_.size()) <= 1.0;
        gathering_.pop_back();
        if (!fits) {
            // A full block ends where the last clause or sentence in it does,
            // once that is far enough in; what follows opens the next block.
            std::size_t count = gathering_.size();
            for (std::size_t i = gathering_.size() - 1; i-- > 0;) {
                const BreakQuality quality = break_after(gathering_[i], &gathering_[i + 1]);
                if (quality >= BreakQuality::AfterClause && fill(i + 1) >= POP_ON_SENTENCE_FILL) {
                    count = i + 1;
                    break;
                }
            }
            close_block(at, count);
        }
    }
    if (gathering_.empty())
        gathering_since_ = at;
    gathering_.push_back(piece);
    gathered_at_.push_back(at);
    if (ends_sentence(piece) && fill(gathering_.size()) >= POP_ON_SENTENCE_FILL)
        close_block(at);
}

double Layout::fill(std::size_t count) const
{
    // Set greedily; more than the lines hold counts past 1.
    int lines = 1;
    int width = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Piece& piece = gathering_[i];
        const int gap = width > 0 && piece.space_before ? 1 : 0;
        if (width > 0 && width + gap + piece.width > style_.chars) {
            ++lines;
            width = piece.width;
        } else {
            width += gap + piece.width;
        }
    }
    if (lines > style_.lines)
        return 1.0 + lines - style_.lines;
    return double((lines - 1) * style_.chars + width) / (style_.lines * style_.chars);
}

void Layout::close_block(double at, std::size_t count)
{
    count = std::min(count, gathering_.size());
    if (count == 0)
        return;
    const std::vector<Piece> pieces(gathering_.begin(), gathering_.begin() + std::ptrdiff_t(count));
    Item block{Kind::Block, at, {}, {}, 0};
    if (std::optional<QStringList> lines = balance_lines(pieces, style_.lines, style_.chars))
        block.lines = std::move(*lines);
    else
        block.lines = QStringList{join(pieces, 0, pieces.size())}; // cannot happen: gathered to fit
    for (const QString& line : block.lines)
        block.width += text_width(line);
    queue_.push_back(std::move(block));
    gathering_.erase(gathering_.begin(), gathering_.begin() + std::ptrdiff_t(count));
    gathered_at_.erase(gathered_at_.begin(), gathered_at_.begin() + std::ptrdiff_t(count));
    if (!gathered_at_.empty())
        gathering_since_ = gathered_at_.front();
}

} // namespace captions::layout
