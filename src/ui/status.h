#pragma once

#include <QString>

#include <utility>
#include <vector>

// The status line's derivation rules and the caption area's limits.

struct StatusView {
    QString text; // what the status line shows
    QString dot_colour; // fill of the status dot
};

// The dot colour comes from the first code point; the four circle indicators
// are dropped from the shown text (with the whitespace after them).
StatusView derive_status(const QString& status);

// Standing notes: faults and notices that outlast the status they came with
// (the overlay's port taken, ProPresenter unreachable, an update on offer, a
// saved device not found). Each has a key; the line shows every note after
// the status until its owner clears it. A value; UI thread.
class StatusNotes {
public:
    // Sets the note under `key`, or clears it when `text` is empty. A note
    // keeps its place when its text changes. Returns whether anything changed.
    bool set(const QString& key, const QString& text);
    bool empty() const { return notes_.empty(); }
    QString text(const QString& key) const;

private:
    friend StatusView compose_status(const QString& status, bool muted_run, const StatusNotes& notes);
    std::vector<std::pair<QString, QString>> notes_;
};

// What the status line shows: the status, with the running status marked
// "🔇 Muted" (amber) while the run is muted, then every note. The dot keeps
// the status's colour, except that an idle or neutral (grey) status takes
// the colour of the first note, so a standing fault shows when nothing runs.
StatusView compose_status(const QString& status, bool muted_run, const StatusNotes& notes);

// The caption area holds at most this many characters before a trim...
inline constexpr int CAPTION_AREA_LIMIT = 800;
// ...which keeps exactly the newest this many.
inline constexpr int CAPTION_AREA_KEEP = 499;
