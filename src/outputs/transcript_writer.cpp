#include "outputs/transcript_writer.h"

#include "outputs/outputs_log.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <optional>
#include <utility>

namespace {

// The bytes reach the disk, not only the system's cache: a power cut keeps them.
bool push_to_disk(QFile& file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool append(QFile& file, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && push_to_disk(file);
}

} // namespace

// Owns the open files; lives on the writer's thread, which runs all of it.
class TranscriptWriter::Worker : public QObject {
public:
    explicit Worker(UiQueue& notes)
        : notes_(notes)
    {
    }

    void open(const QString& folder, const QStringList& languages, const QDateTime& start)
    {
        close();
        failed_ = false;
        if (!QDir().mkpath(folder)) {
            fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)));
            return;
        }
        for (const QString& language : languages) {
            const QString stem = QDir(folder).filePath(transcript::file_stem(start, language));
            auto& files = files_.emplace_back(std::make_unique<Files>());
            files->text.setFileName(stem + QStringLiteral(".txt"));
            files->vtt.setFileName(stem + QStringLiteral(".vtt"));
            for (QFile* file : {&files->text, &files->vtt}) {
                if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
                    fail(file->errorString());
            }
            if (files->vtt.isOpen() && files->vtt.size() == 0 && !append(files->vtt, transcript::vtt_head()))
                fail(files->vtt.errorString());
        }
        if (!failed_)
            notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS), QString()});
    }

    void write(int lane, const transcript::Finished& caption)
    {
        if (lane < 0 || std::size_t(lane) >= files_.size())
            return;
        Files& files = *files_[std::size_t(lane)];
        if (files.text.isOpen() && !append(files.text, transcript::text_line(caption)))
            fail(files.text.errorString());
        if (files.vtt.isOpen() && !append(files.vtt, transcript::vtt_cue(++files.cues, caption)))
            fail(files.vtt.errorString());
    }

    void close() { files_.clear(); }

private:
    struct Files {
        QFile text;
        QFile vtt;
        int cues = 0;
    };

    // Said once a run; the run goes on, and each later caption is tried again.
    void fail(const QString& reason)
    {
        qCWarning(outputs_log) << "transcript not written:" << reason;
        if (std::exchange(failed_, true))
            return;
        notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS),
            QStringLiteral("🟡 Transcripts not written: ") + reason});
    }

    UiQueue& notes_;
    std::vector<std::unique_ptr<Files>> files_;
    bool failed_ = false;
};

// One language's finished captions, handed to the worker in order.
class TranscriptWriter::LaneSink final : public CaptionSink {
public:
    LaneSink(TranscriptWriter& writer, int lane)
        : writer_(writer)
        , lane_(lane)
    {
    }

    void caption_changed(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        if (active_)
            hand_over(lines_.changed(text, seconds(), writer_.options_.wall()));
    }

    void caption_cleared() override
    {
        std::lock_guard lock(mutex_);
        if (active_)
            hand_over(lines_.cleared(seconds()));
    }

    void caption_ended(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        if (active_)
            lines_.ended(text, seconds(), writer_.options_.wall());
    }

    void start(bool active, double run_start)
    {
        std::lock_guard lock(mutex_);
        lines_ = {};
        run_start_ = run_start;
        active_ = active;
    }

    void end()
    {
        std::lock_guard lock(mutex_);
        if (active_)
            hand_over(lines_.cleared(seconds()));
        active_ = false;
    }

private:
    double seconds() const { return writer_.options_.clock() - run_start_; }

    // Under mutex_, so that the worker gets the captions in their order.
    void hand_over(std::optional<transcript::Finished> caption)
    {
        if (!caption)
            return;
        Worker* worker = writer_.worker_;
        QMetaObject::invokeMethod(
            worker, [worker, lane = lane_, c = std::move(*caption)] { worker->write(lane, c); },
            Qt::QueuedConnection);
    }

    TranscriptWriter& writer_;
    const int lane_;
    std::mutex mutex_;
    transcript::CaptionLines lines_;
    double run_start_ = 0.0;
    bool active_ = false;
};

TranscriptWriter::TranscriptWriter(UiQueue& notes, int lanes)
    : TranscriptWriter(notes, lanes, Options{})
{
}

TranscriptWriter::TranscriptWriter(UiQueue& notes, int lanes, Options options)
    : options_(std::move(options))
{
    for (int lane = 0; lane < lanes; ++lane)
        sinks_.push_back(std::make_unique<LaneSink>(*this, lane));
    worker_ = thread_.host(std::make_unique<Worker>(notes));
    thread_.start();
}

TranscriptWriter::~TranscriptWriter() = default;

CaptionSink& TranscriptWriter::lane_sink(int lane)
{
    return *sinks_.at(std::size_t(lane));
}

void TranscriptWriter::start_run(const QString& folder, const QStringList& languages)
{
    end_run();
    const double start = options_.clock();
    QMetaObject::invokeMethod(
        worker_,
        [worker = worker_, folder, languages, wall = options_.wall()] {
            worker->open(folder, languages, wall);
        },
        Qt::QueuedConnection);
    for (std::size_t lane = 0; lane < sinks_.size(); ++lane)
        sinks_[lane]->start(qsizetype(lane) < languages.size(), start);
}

void TranscriptWriter::end_run()
{
    for (auto& sink : sinks_)
        sink->end();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->close(); }, Qt::QueuedConnection);
}

void TranscriptWriter::wait_written()
{
    QMetaObject::invokeMethod(
        worker_, [] {}, Qt::BlockingQueuedConnection);
}
