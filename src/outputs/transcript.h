#pragma once

#include "captions/layout.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Transcripts: what the audience saw of each caption language, one finished
// caption at a time, as plain text with wall-clock times, and as subtitles
// (WebVTT and SubRip) of standard cues with times from the start of the run.
namespace transcript {

// A caption as it stood when it went: its text and when it was first and
// last shown (seconds from the run's start).
struct Finished {
    QString text;
    QDateTime shown_at; // local wall-clock time of its first showing
    double start = 0.0;
    double end = 0.0;
    QString speaker; // named by the operator when it began; empty: not named
};

// Turns the changes of one language's reported caption into finished
// captions. A caption grows word by word; it is finished when it is cleared
// (end of turn, silence, Clear, a new run) or when paging drops its older
// words, which are finished then while the kept words go on. One caller at a
// time (the caption pipeline serialises its sinks).
class CaptionLines {
public:
    // `now` is seconds from the run's start, `wall` the time of day.
    std::optional<Finished> changed(const QString& text, double now, const QDateTime& wall);
    std::optional<Finished> cleared(double now);
    // A silence ended the caption as `text` (a held word joined); the clear
    // that follows finishes it.
    void ended(const QString& text, double now, const QDateTime& wall);
    // The speaker of the captions that begin from now on.
    void set_speaker(const QString& name) { speaker_ = name; }

private:
    void begin(double now, const QDateTime& wall);
    std::optional<Finished> finish(QString text, double now);

    QString speaker_;
    QString current_speaker_;
    QString current_;
    QDateTime shown_at_;
    double start_ = 0.0;
};

// A subtitle cue: up to two lines, on screen from `start` to `end`
// (seconds from the run's start), said by `speaker` (empty: not named).
struct Cue {
    double start = 0.0;
    double end = 0.0;
    QStringList lines;
    QString speaker;
};

// The subtitles' layout: blocks of two lines of 42 columns, 1 to 7 s each.
captions::layout::Style cue_style();

// Turns one language's caption text into cues by the layout engine: each
// block is a cue from when it shows until the next one or the blank, at
// least the minimum and never overlapping the next. One caller at a time.
class CueMaker {
public:
    CueMaker();
    // The text joined the caption, a silence ended it, Clear or a new run
    // emptied the screen; each returns the cues finished by then.
    std::vector<Cue> text(double now, const QString& text);
    std::vector<Cue> silence(double now);
    std::vector<Cue> clear(double now);
    // The run ends at `now`: what waits is shown and every cue finished.
    std::vector<Cue> finish(double now);
    // The speaker of the cues that begin from now on.
    void set_speaker(const QString& name) { speaker_ = name; }

private:
    std::vector<Cue> take(const std::vector<captions::layout::Frame>& frames);

    captions::layout::Layout layout_;
    std::optional<Cue> open_;
    double free_from_ = 0.0; // the last cue's end: the next starts no earlier
    QString speaker_;
};

// The older part of `before` that paging dropped when the caption became
// `after`: `before` without its end that `after` begins with. Empty when
// `after` simply goes on from `before`.
QString dropped_by_paging(const QString& before, const QString& after);

// A speaker's name as the files carry it: one line without control
// characters, trimmed, at most MAX_SPEAKER_CHARS characters.
inline constexpr int MAX_SPEAKER_CHARS = 60;
QString speaker_name(const QString& name);

// The plain-text line of a finished caption: "[18:05:12] text\n", or
// "[18:05:12] Name: text\n" with its speaker named.
QString text_line(const Finished& caption);
// The WebVTT file's head, and the cue of the `number`th caption.
QString vtt_head();
QString vtt_cue(int number, const Cue& cue);
// "00:01:02.345"
QString vtt_time(double seconds);
// The SubRip file's cue of the `number`th caption, and its time "00:01:02,345".
QString srt_cue(int number, const Cue& cue);
QString srt_time(double seconds);

// "2026-12-16 18-05-12 Spanish": the files' name without the ending.
QString file_stem(const QDateTime& run_start, const QString& language);

} // namespace transcript
