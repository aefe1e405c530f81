#include "outputs/transcript_writer.h"

#include "outputs/outputs_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// Only the operator reads what was said in the room.
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Captions kept for a language while its folder is gone (a USB stick pulled
// out), written when it is back.
constexpr std::size_t MAX_HELD_CAPTIONS = 2000;

// The system's reason for the last failed call.
QString system_reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The bytes reach the disk, not only the system's cache: a power cut keeps
// them. Returns why not, when they did not.
std::optional<QString> push_to_disk(QFile& file)
{
    if (!file.flush())
        return file.errorString();
#ifdef Q_OS_WIN
    if (_commit(file.handle()) != 0)
        return system_reason();
#else
    if (::fsync(file.handle()) != 0)
        return system_reason();
#endif
    return std::nullopt;
}

std::optional<QString> append(QFile& file, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    return push_to_disk(file);
}

// A new file's name reaches the disk with the folder's own entry.
void push_folder_to_disk(const QString& folder)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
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
        folder_ = folder;
        if (!QDir().mkpath(folder)) {
            fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder)));
            return;
        }
        for (const QString& language : languages) {
            auto& files = files_.emplace_back(std::make_unique<Files>());
            create(files->text, files->vtt, QDir(folder).filePath(transcript::file_stem(start, language)));
        }
        push_folder_to_disk(folder);
        if (!failed_)
            notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS), QString()});
    }

    void write(int lane, const transcript::Finished& caption)
    {
        if (lane < 0 || std::size_t(lane) >= files_.size())
            return;
        Files& files = *files_[std::size_t(lane)];
        if (!files.text.isOpen() && !files.vtt.isOpen())
            return;
        if (!present(files)) {
            if (files.held.size() < MAX_HELD_CAPTIONS)
                files.held.push_back(caption);
            return;
        }
        for (const transcript::Finished& earlier : std::exchange(files.held, {}))
            put(files, earlier);
        put(files, caption);
    }

    void close()
    {
        files_.clear();
        folder_gone_ = false;
    }

private:
    struct Files {
        QFile text;
        QFile vtt;
        int cues = 0;
        std::vector<transcript::Finished> held; // while the folder is gone
    };

    // New files for a run, never an old run's or what a link points to: a
    // second run in the same second gets " (2)" after its name.
    void create(QFile& text, QFile& vtt, const QString& stem)
    {
        for (int n = 1; n < 100; ++n) {
            const QString name = n == 1 ? stem : QStringLiteral("%1 (%2)").arg(stem).arg(n);
            text.setFileName(name + QStringLiteral(".txt"));
            vtt.setFileName(name + QStringLiteral(".vtt"));
            if (text.exists() || vtt.exists() || QFileInfo(text.fileName()).isSymLink()
                || QFileInfo(vtt.fileName()).isSymLink())
                continue;
            for (QFile* file : {&text, &vtt}) {
                if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY))
                    fail(file->errorString());
            }
            if (vtt.isOpen())
                if (const auto failure = append(vtt, transcript::vtt_head()))
                    fail(*failure);
            return;
        }
        fail(QStringLiteral("too many runs in one second in %1").arg(QDir::toNativeSeparators(folder_)));
    }

    // Whether the language's files are where they were made. A folder that
    // went away (a USB stick pulled out) is said once; when it is back the
    // files are opened again, made anew if they went with it.
    bool present(Files& files)
    {
        if (QFileInfo::exists(files.text.fileName()) && QFileInfo::exists(files.vtt.fileName()))
            return true;
        if (!QFileInfo(folder_).isDir()) {
            if (!std::exchange(folder_gone_, true))
                notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS),
                    QStringLiteral(
                        "🟡 Transcripts: the folder %1 is gone — captions are kept until it is back")
                        .arg(QDir::toNativeSeparators(folder_))});
            return false;
        }
        for (QFile* file : {&files.text, &files.vtt}) {
            file->close();
            const bool made = !file->exists();
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append, OWNER_ONLY)) {
                fail(file->errorString());
                return false;
            }
            if (made && file == &files.vtt) {
                files.cues = 0; // a new file numbers its cues from 1
                if (const auto failure = append(files.vtt, transcript::vtt_head()))
                    fail(*failure);
            }
        }
        push_folder_to_disk(folder_);
        if (std::exchange(folder_gone_, false))
            notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS), QString()});
        return true;
    }

    void put(Files& files, const transcript::Finished& caption)
    {
        if (files.text.isOpen())
            if (const auto failure = append(files.text, transcript::text_line(caption)))
                fail(*failure);
        if (files.vtt.isOpen())
            if (const auto failure = append(files.vtt, transcript::vtt_cue(++files.cues, caption)))
                fail(*failure);
    }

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
    QString folder_;
    std::vector<std::unique_ptr<Files>> files_;
    bool failed_ = false;
    bool folder_gone_ = false;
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
