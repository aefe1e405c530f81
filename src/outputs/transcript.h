#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// Transcripts: what the audience saw of each caption language, one finished
// caption at a time, as plain text with wall-clock times and as WebVTT with
// times from the start of the run.
namespace transcript {

// A caption as it stood when it went: its text and when it was first and
// last shown (seconds from the run's start).
struct Finished {
    QString text;
    QDateTime shown_at; // local wall-clock time of its first showing
    double start = 0.0;
    double end = 0.0;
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

private:
    std::optional<Finished> finish(QString text, double now);

    QString current_;
    QDateTime shown_at_;
    double start_ = 0.0;
};

// The older part of `before` that paging dropped when the caption became
// `after`: `before` without its end that `after` begins with. Empty when
// `after` simply goes on from `before`.
QString dropped_by_paging(const QString& before, const QString& after);

// The plain-text line of a finished caption: "[18:05:12] text\n".
QString text_line(const Finished& caption);
// The WebVTT file's head, and the cue of the `number`th caption.
QString vtt_head();
QString vtt_cue(int number, const Finished& caption);
// "00:01:02.345"
QString vtt_time(double seconds);

// "2026-12-16 18-05-12 Spanish": the files' name without the ending.
QString file_stem(const QDateTime& run_start, const QString& language);

} // namespace transcript
