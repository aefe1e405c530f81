#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// Where a caption line may end, and how wide text is on screen, for every
// script of the language table: Latin, Cyrillic, Greek, Arabic, Hebrew and
// the Indic scripts break at spaces; Chinese, Japanese and Thai, written
// without spaces, break between the words or characters ICU's line breaking
// allows, never inside a grapheme cluster.
namespace captions::layout {

// Columns on screen: one per grapheme cluster (a letter with its combining
// marks, an emoji sequence), two for a wide or full-width one (CJK, kana,
// Hangul, full-width forms).
int text_width(QStringView text);

// The smallest unit a line is made of: a word with its punctuation, or (in a
// script without spaces) what may stand at a line's end.
struct Piece {
    QString text; // without the whitespace around it
    int width = 0;
    bool space_before = false; // whitespace stood between it and the piece before
};

// Cuts a stream of caption text into pieces. Text comes in parts that may end
// inside a word: the last unit of a part is kept until the next part (or
// `flush`) unless the part ends with whitespace or punctuation. A piece wider
// than `max_width` is cut at grapheme clusters into pieces that fit.
class PieceCutter {
public:
    explicit PieceCutter(int max_width);

    // Appends the pieces `text` completes to `out`.
    void add(QStringView text, std::vector<Piece>& out);
    // Appends what is kept, if anything (a pause ended the caption).
    void flush(std::vector<Piece>& out);
    // Forgets what is kept and the space before it (Clear, a new run).
    void reset();

private:
    void cut(QStringView unit, std::vector<Piece>& out);

    int max_width_;
    QString kept_;
    bool space_pending_ = false;
};

// How a line break after a piece reads: ending a sentence or a clause is
// best, before a conjunction or preposition good.
enum class BreakQuality { Plain, BeforeLinkWord, AfterClause, AfterSentence };
BreakQuality break_after(const Piece& piece, const Piece* next);
bool ends_sentence(const Piece& piece);

// The text of pieces set on one line.
QString join(const std::vector<Piece>& pieces, std::size_t from, std::size_t to);

// Sets `pieces` on the fewest lines (at most `lines`) of at most `chars`
// columns, choosing the breaks that read best: at a sentence or clause end,
// before a link word, with lines of similar length. Nothing when they do not
// fit.
std::optional<QStringList> balance_lines(const std::vector<Piece>& pieces, int lines, int chars);

} // namespace captions::layout
