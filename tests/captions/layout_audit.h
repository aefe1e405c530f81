#pragma once

// What a viewer of an output's frames would notice, counted: lines over the
// style, words taken back, lines up too briefly. Shared by the layout tests
// and the layout benchmark.

#include "captions/layout.h"
#include "captions/line_breaking.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace layout_audit {

struct Figures {
    int frames = 0;
    int too_wide = 0; // frames with a line wider than the style
    int too_many_lines = 0; // frames with more lines than the style
    int retracted = 0; // frames that took back shown text other than by scrolling or blanking
    int lines_gone = 0; // lines that left the screen while text went on
    int lines_gone_early = 0; // … after less than the style's minimum
};

// How many top lines of `before` (0 or 1) scrolled off when the screen of
// `lines` lines became `after`: the lines that stay are unchanged except the
// bottom one, which may grow at its end, and a new line may follow; a line
// scrolls off only from a full screen, for a new one. Nothing when `after`
// took back shown text.
inline std::optional<qsizetype> scrolled(const QStringList& before, const QStringList& after, qsizetype lines)
{
    const bool full = before.size() == lines && after.size() == lines;
    for (qsizetype off = 0; off <= (full ? 1 : 0); ++off) {
        const qsizetype kept = before.size() - off;
        if (kept > after.size() || after.size() - kept > 1 || (off == 1 && after.size() == kept))
            continue;
        bool ok = true;
        for (qsizetype i = 0; i < kept && ok; ++i)
            ok = i + 1 < kept ? before[off + i] == after[i] : after[i].startsWith(before[off + i]);
        if (ok)
            return off;
    }
    return std::nullopt;
}

// Roll-up: a frame keeps or scrolls the one before. Pop-on: a block is
// replaced whole, which counts as scrolling it off; it must not change in
// place with text removed. Lines "gone" are those that left a non-blank
// screen for a non-blank one.
inline Figures audit(const std::vector<captions::layout::Frame>& frames, const captions::layout::Style& style)
{
    Figures f;
    f.frames = int(frames.size());
    QStringList before;
    std::vector<double> since; // when each line of `before` first showed as it begins
    for (const captions::layout::Frame& frame : frames) {
        for (const QString& line : frame.lines)
            f.too_wide += captions::layout::text_width(line) > style.chars ? 1 : 0;
        f.too_many_lines += frame.lines.size() > style.lines ? 1 : 0;
        std::vector<double> now_since;
        if (style.mode == captions::layout::Mode::RollUp) {
            qsizetype off = 0;
            if (!frame.lines.isEmpty()) {
                const std::optional<qsizetype> moved = scrolled(before, frame.lines, style.lines);
                f.retracted += moved ? 0 : 1;
                off = moved.value_or(before.size());
                for (qsizetype i = 0; i < off; ++i) {
                    ++f.lines_gone;
                    f.lines_gone_early += frame.t - since[std::size_t(i)] < style.min_seconds - 1e-9 ? 1 : 0;
                }
            }
            for (qsizetype i = 0; i < frame.lines.size(); ++i) {
                const qsizetype was = off + i;
                now_since.push_back(
                    !frame.lines.isEmpty() && was < before.size() ? since[std::size_t(was)] : frame.t);
            }
        } else {
            if (!before.isEmpty() && !frame.lines.isEmpty()) {
                f.lines_gone += int(before.size());
                f.lines_gone_early
                    += frame.t - since.front() < style.min_seconds - 1e-9 ? int(before.size()) : 0;
            }
            now_since.assign(std::size_t(frame.lines.size()), frame.t);
        }
        before = frame.lines;
        since = std::move(now_since);
    }
    return f;
}

} // namespace layout_audit
