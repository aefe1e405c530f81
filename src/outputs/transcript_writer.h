#pragma once

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "captions/caption_sink.h"
#include "outputs/transcript.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The transcripts of a run: for each of its languages a plain-text file and
// subtitles (WebVTT and SubRip) in the chosen folder, named by the run's
// start and the language. Each finished caption or cue is appended and
// pushed to the disk at once, so a crash or a power cut loses at most the
// caption in progress (for subtitles, the block on screen and the next).
// Writes nothing while captions are hidden (the audience saw nothing).
//
// The sinks (one per language of a run, by lane) are called on the caption
// pipelines' threads and only hand the finished caption over; the files are
// written on a thread of the writer's own. A file that cannot be written
// (a full disk, a folder without permission) is said once per run on the
// status line, and the run goes on.
class TranscriptWriter {
public:
    struct Options {
        // Seconds on a steady clock, and the time of day; tests set both.
        std::function<double()> clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        std::function<QDateTime()> wall = [] { return QDateTime::currentDateTime(); };
    };

    // `notes` gets the status line's note of a failure; it must outlive this.
    TranscriptWriter(UiQueue& notes, int lanes, Options options);
    TranscriptWriter(UiQueue& notes, int lanes);
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // The sink of the run's `lane`th language. Must outlive nothing: the
    // writer outlives the pipelines it is added to.
    CaptionSink& lane_sink(int lane);

    // UI thread. A run starts in `languages` (by lane): their files are
    // opened in `folder`, which is made when missing.
    void start_run(const QString& folder, const QStringList& languages);
    // UI thread. The run ended: the captions still shown are finished and
    // written, the files closed. Nothing is written until the next start.
    void end_run();

    // Any thread. The speaker named from the next caption on (empty: none):
    // "Name: …" in the text, a voice span in the WebVTT cues.
    void set_speaker(const QString& name);

    // Test aid: waits until everything handed over so far is written.
    void wait_written();

private:
    class Worker;
    class LaneSink;

    Options options_;
    std::vector<std::unique_ptr<LaneSink>> sinks_;
    // Declared last: the thread ends before what its worker is given goes.
    OwnedThread thread_{QStringLiteral("transcripts")};
    Worker* worker_ = nullptr; // lives on thread_
};
