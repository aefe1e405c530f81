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

#include <algorithm>
#include <array>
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
            create(*files, QDir(folder).filePath(transcript::file_stem(start, language)));
        }
        push_folder_to_disk(folder);
        if (!failed_)
            notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS), QString()});
    }

    void write(int lane, const transcript::Finished& caption) { write(lane, &Files::held_lines, {caption}); }
    void write(int lane, const std::vector<transcript::Cue>& cues) { write(lane, &Files::held_cues, cues); }

    void close()
    {
        files_.clear();
        folder_gone_ = false;
    }

private:
    struct Files {
        QFile text;
        QFile vtt;
        QFile srt;
        int vtt_cues = 0;
        int srt_cues = 0;
        // While the folder is gone.
        std::vector<transcript::Finished> held_lines;
        std::vector<transcript::Cue> held_cues;

        std::array<QFile*, 3> all() { return {&text, &vtt, &srt}; }
    };

    // The lane's files while a run writes them; null otherwise.
    Files* lane_files(int lane)
    {
        if (lane < 0 || std::size_t(lane) >= files_.size())
            return nullptr;
        Files& files = *files_[std::size_t(lane)];
        const auto all = files.all();
        return std::any_of(all.begin(), all.end(), [](QFile* file) { return file->isOpen(); }) ? &files
                                                                                               : nullptr;
    }

    // Written after what was held, when the files can be written to now;
    // held (up to a limit) while their folder is gone.
    template <typename Item>
    void write(int lane, std::vector<Item> Files::*held, const std::vector<Item>& items)
    {
        if (Files* files = ready(lane)) {
            for (const Item& earlier : std::exchange(files->*held, {}))
                put(*files, earlier);
            for (const Item& item : items)
                put(*files, item);
        } else if (Files* gone = lane_files(lane)) {
            for (const Item& item : items) {
                if ((gone->*held).size() < MAX_HELD_CAPTIONS)
                    (gone->*held).push_back(item);
            }
        }
    }

    // … and only when they can be written to now.
    Files* ready(int lane)
    {
        Files* files = lane_files(lane);
        return files && present(*files) ? files : nullptr;
    }

    // New files for a run, never an old run's or what a link points to: a
    // second run in the same second gets " (2)" after its name.
    void create(Files& files, const QString& stem)
    {
        static const char* const ENDINGS[] = {".txt", ".vtt", ".srt"};
        const auto all = files.all();
        for (int n = 1; n < 100; ++n) {
            const QString name = n == 1 ? stem : QStringLiteral("%1 (%2)").arg(stem).arg(n);
            bool taken = false;
            for (std::size_t i = 0; i < all.size(); ++i) {
                all[i]->setFileName(name + QString::fromLatin1(ENDINGS[i]));
                taken = taken || all[i]->exists() || QFileInfo(all[i]->fileName()).isSymLink();
            }
            if (taken)
                continue;
            for (QFile* file : all) {
                if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY))
                    fail(file->errorString());
            }
            if (files.vtt.isOpen())
                if (const auto failure = append(files.vtt, transcript::vtt_head()))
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
        const auto all = files.all();
        if (std::all_of(
                all.begin(), all.end(), [](QFile* file) { return QFileInfo::exists(file->fileName()); }))
            return true;
        if (!QFileInfo(folder_).isDir()) {
            if (!std::exchange(folder_gone_, true))
                notes_.push(ui_message::Note{QString(ui_message::NOTE_TRANSCRIPTS),
                    QStringLiteral(
                        "🟡 Transcripts: the folder %1 is gone — captions are kept until it is back")
                        .arg(QDir::toNativeSeparators(folder_))});
            return false;
        }
        for (QFile* file : all) {
            file->close();
            const bool made = !file->exists();
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append, OWNER_ONLY)) {
                fail(file->errorString());
                return false;
            }
            // A new file numbers its cues from 1.
            if (made && file == &files.vtt) {
                files.vtt_cues = 0;
                if (const auto failure = append(files.vtt, transcript::vtt_head()))
                    fail(*failure);
            } else if (made && file == &files.srt) {
                files.srt_cues = 0;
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
    }

    void put(Files& files, const transcript::Cue& cue)
    {
        if (files.vtt.isOpen())
            if (const auto failure = append(files.vtt, transcript::vtt_cue(++files.vtt_cues, cue)))
                fail(*failure);
        if (files.srt.isOpen())
            if (const auto failure = append(files.srt, transcript::srt_cue(++files.srt_cues, cue)))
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
// One language's finished captions and cues, handed to the worker in order.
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
        if (!active_)
            return;
        lines_.ended(text, seconds(), writer_.options_.wall());
        hand_over(cues_->silence(seconds()));
    }

    void text_added(const QString& text) override
    {
        std::lock_guard lock(mutex_);
        if (active_)
            hand_over(cues_->text(seconds(), text));
    }

    void captions_reset() override
    {
        std::lock_guard lock(mutex_);
        if (active_)
            hand_over(cues_->clear(seconds()));
    }

    void start(bool active, double run_start)
    {
        std::lock_guard lock(mutex_);
        lines_ = {};
        lines_.set_speaker(speaker_);
        cues_ = std::make_unique<transcript::CueMaker>();
        cues_->set_speaker(speaker_);
        run_start_ = run_start;
        active_ = active;
    }

    void end()
    {
        std::lock_guard lock(mutex_);
        if (active_) {
            hand_over(lines_.cleared(seconds()));
            hand_over(cues_->finish(seconds()));
        }
        active_ = false;
    }

    void set_speaker(const QString& name)
    {
        std::lock_guard lock(mutex_);
        speaker_ = name;
        lines_.set_speaker(name);
        cues_->set_speaker(name);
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

    void hand_over(std::vector<transcript::Cue> cues)
    {
        if (cues.empty())
            return;
        Worker* worker = writer_.worker_;
        QMetaObject::invokeMethod(
            worker, [worker, lane = lane_, c = std::move(cues)] { worker->write(lane, c); },
            Qt::QueuedConnection);
    }

    TranscriptWriter& writer_;
    const int lane_;
    std::mutex mutex_;
    transcript::CaptionLines lines_;
    std::unique_ptr<transcript::CueMaker> cues_ = std::make_unique<transcript::CueMaker>();
    QString speaker_;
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

void TranscriptWriter::set_speaker(const QString& name)
{
    for (auto& sink : sinks_)
        sink->set_speaker(name);
}

void TranscriptWriter::wait_written()
{
    QMetaObject::invokeMethod(
        worker_, [] {}, Qt::BlockingQueuedConnection);
}
