#pragma once

#include "base/ui_message.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <utility>
#include <vector>

// The status line: what it says, its standing notes, and the same as data
// for readers that must not parse the text (show control).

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
    // Key and text of each note, in the order shown.
    const std::vector<std::pair<QString, QString>>& all() const { return notes_; }

private:
    std::vector<std::pair<QString, QString>> notes_;
};

// What the status line shows: the status, with the running status marked
// "🔇 Muted" (amber) while the run is muted, then every note. The dot keeps
// the status's colour, except that an idle or neutral (grey) status takes
// the colour of the first note, so a standing fault shows when nothing runs.
StatusView compose_status(const QString& status, bool muted_run, const StatusNotes& notes);

// One language of the current or last run and how it is connected.
struct LanguageLink {
    QString name;
    ui_message::LinkState state = ui_message::LinkState::Off;
    double lag_s = 0.0; // how far behind live its audio is sent
    double caption_lag_s = 0.0; // how late its newest caption came (estimated)
    double skipped_s = 0.0; // audio it skipped in the run to stay near live
    bool operator==(const LanguageLink&) const = default;
};

// The status line's state: the status set last, the notes, the languages of
// the run with their connections, and what the line shows of them. Whoever
// sets it is on the UI thread; `changed` tells the window and show control.
class StatusLine : public QObject {
    Q_OBJECT
public:
    // `muted` and `running` say whether the running status is shown muted.
    StatusLine(const std::atomic<bool>& muted, const std::atomic<bool>& running, QObject* parent = nullptr);

    // The full status with its indicator, e.g. "🟡 Starting…".
    void set_status(const QString& status);
    const QString& status() const { return status_; }
    // A standing note under `key` (ui_message::NOTE_*); an empty text clears it.
    void set_note(const QString& key, const QString& text);
    const StatusNotes& notes() const { return notes_; }
    // Shows the line again after the mute or the run changed.
    void refresh();

    // A run starts into these languages (the primary first): each is connecting.
    void start_languages(const QStringList& languages);
    // The operator stopped the run: every language is off.
    void stop_languages();
    // What a run's lane reports. An end of the run (off) leaves a language
    // that failed as failed, so a reader sees why the run ended.
    void set_link(int lane, ui_message::LinkState state);
    // What a run's lane reports as data (a run not current is the caller's to drop).
    void report(const ui_message::LaneState& m) { set_link(m.lane, m.state); }
    void report(const ui_message::LaneLag& m);
    // The languages of the current or last run, the primary first.
    const std::vector<LanguageLink>& links() const { return links_; }
    QStringList languages() const;

    // What the line shows now.
    const StatusView& view() const { return view_; }

signals:
    void changed();

private:
    void show();

    const std::atomic<bool>& muted_;
    const std::atomic<bool>& running_;
    QString status_;
    StatusNotes notes_;
    std::vector<LanguageLink> links_;
    StatusView view_;
};
