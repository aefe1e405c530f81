#pragma once

#include "captions/line_breaking.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <variant>
#include <vector>

// The layout of captions for one output, by the numbers broadcasters read
// by: a few lines of a few dozen columns, a reading rate the eye keeps up
// with, each line up long enough to read, nothing taken back once shown.
//
// A pure engine: the caption text as it grows, the silence break and Clear
// come in with their times; frames of lines come out with theirs. It owns no
// timer and reads no clock; whoever drives it asks `next_due` when to tick.
namespace captions::layout {

enum class Mode {
    RollUp, // words join the bottom line as they come; a full screen scrolls up a line
    PopOn, // a block of lines is set and shown whole, then replaced whole
};

struct Style {
    int lines = 2; // 1 to 4
    int chars = 42; // columns per line
    Mode mode = Mode::RollUp;
    double min_seconds = 1.0; // a line (roll-up) or a block (pop-on) stays at least so long
    double max_seconds = 7.0; // nothing new for so long clears the screen
    double chars_per_second = 17.0; // reading rate held while speech allows
    // Text falls at most so far behind the speech to keep the reading rate;
    // a pop-on block that is ready waits at most so long for its turn.
    double max_delay_seconds = 2.0;

    bool operator==(const Style&) const = default;
};

// The style with every number in a sensible range.
Style clamped(Style style);
// The style with its times (on screen, delay, reading rate) taken `pace`
// times as long, clamped; tests run a layout faster with a small pace.
Style paced(Style style, double pace);

// A pop-on block is shown at the latest this long after its first word came.
inline constexpr double POP_ON_GATHER_SECONDS = 3.0;
// A pop-on block ends at a sentence end once it fills this share of its lines.
inline constexpr double POP_ON_SENTENCE_FILL = 0.4;

// What is on screen from `t` on; no lines: nothing.
struct Frame {
    double t = 0.0;
    QStringList lines;

    bool operator==(const Frame&) const = default;
};

namespace event {
struct Text { // caption text came (already filtered), as the caption's whitespace had it
    double t = 0.0;
    QString text;
};
struct Silence { // a pause in speech ended the caption
    double t = 0.0;
};
struct Clear { // Clear, a new run: nothing on screen from now
    double t = 0.0;
};
struct Tick { // time passed
    double t = 0.0;
};
} // namespace event
using Event = std::variant<event::Text, event::Silence, event::Clear, event::Tick>;

class Layout {
public:
    explicit Layout(Style style);

    // Takes an event and returns the frames due up to its time, in order.
    // Events come in order of time; an earlier one counts as at the latest.
    std::vector<Frame> step(const Event& event);

    // When the next frame is due without further text, if ever.
    std::optional<double> next_due() const;

    const Style& style() const { return style_; }
    // The lines on screen now.
    const QStringList& screen() const { return screen_; }

private:
    enum class Kind { Piece, Block, Break };
    struct Item {
        Kind kind = Kind::Piece;
        double at = 0.0; // when it came (a piece) or became ready (a block, a break)
        Piece piece; // Kind::Piece
        QStringList lines; // Kind::Block
        int width = 0; // Kind::Block: the columns it holds
    };

    void advance(double t, std::vector<Frame>& frames);
    std::optional<double> due_of_head() const;
    double latest(const Item& item) const;
    bool starts_line(const Piece& piece) const;
    void show_piece(const Piece& piece, double at, std::vector<Frame>& frames);
    void show_block(const Item& block, double at, std::vector<Frame>& frames);
    void blank(double at, std::vector<Frame>& frames);
    void take(std::vector<Piece>& pieces, double at);
    void gather(const Piece& piece, double at);
    // Closes the first `count` pieces gathered (all by default) into a block
    // ready at `at`; the others go on gathering.
    void close_block(double at, std::size_t count = std::size_t(-1));
    // The share of a block's columns the first `count` pieces fill.
    double fill(std::size_t count) const;

    Style style_;
    PieceCutter cutter_;
    std::vector<Piece> cut_; // reused for each text
    std::deque<Item> queue_;
    double now_ = 0.0;

    // On screen.
    QStringList screen_;
    std::vector<int> line_widths_;
    std::vector<double> line_shown_at_;
    std::optional<Piece> last_piece_; // roll-up: the bottom line's last piece
    double changed_at_ = 0.0; // the screen's last change
    int shown_width_ = 0; // pop-on: the block on screen
    double next_free_ = 0.0; // the reading rate lets the next text show from then

    // Pop-on: the block being gathered.
    std::vector<Piece> gathering_;
    std::vector<double> gathered_at_; // when each came
    double gathering_since_ = 0.0;
};

} // namespace captions::layout
