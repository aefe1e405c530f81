#include "captions/caption_pipeline.h"
#include "outputs/transcript.h"
#include "outputs/transcript_writer.h"
#include "settings/config.h"

#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <variant>

using namespace transcript;

namespace {

const QDateTime NOON(QDate(2026, 12, 16), QTime(12, 0, 0));

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<none>");
}

// A WebVTT file read back as a player reads it: the signature line, then
// cues of an optional number, "start --> end" and one line of text, each
// ended by a blank line. Fails the test on anything else.
struct Cue {
    double start;
    double end;
    QString text;
};
std::vector<Cue> parse_vtt(const QString& file)
{
    std::vector<Cue> cues;
    const QStringList blocks = file.split(QStringLiteral("\n\n"));
    EXPECT_EQ(blocks.front(), QStringLiteral("WEBVTT"));
    EXPECT_TRUE(file.endsWith(QStringLiteral("\n\n")));
    static const QRegularExpression timing(
        QStringLiteral(R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) --> (\d\d):(\d\d):(\d\d)\.(\d\d\d)$)"));
    for (qsizetype b = 1; b < blocks.size(); ++b) {
        if (blocks[b].isEmpty())
            continue;
        const QStringList lines = blocks[b].split(u'\n');
        EXPECT_EQ(lines.size(), 3) << blocks[b].toStdString();
        if (lines.size() != 3)
            continue;
        EXPECT_EQ(lines[0].toInt(), int(cues.size()) + 1);
        const QRegularExpressionMatch m = timing.match(lines[1]);
        EXPECT_TRUE(m.hasMatch()) << lines[1].toStdString();
        const auto at = [&m](int first) {
            return m.captured(first).toInt() * 3600 + m.captured(first + 1).toInt() * 60
                + m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
        };
        const Cue cue{at(1), at(5), lines[2]};
        EXPECT_LT(cue.start, cue.end) << lines[1].toStdString();
        EXPECT_FALSE(cue.text.contains(QStringLiteral("-->")));
        if (!cues.empty()) {
            EXPECT_LE(cues.back().start, cue.start);
        }
        cues.push_back(cue);
    }
    return cues;
}

} // namespace

TEST(Transcript, PagingFinishesTheDroppedWordsAndTheKeptOnesGoOn)
{
    const struct {
        const char* before;
        const char* after;
        const char* dropped;
    } cases[] = {
        {"Hello my", "Hello my friend", ""}, // it grows
        {"one two three four", "three four five", "one two "}, // paged: the newest words kept
        {"one two three", "four", "one two three"}, // all dropped
        {"aa aa", "aa aa aa", ""}, {"ab cd", "d ef", "ab cd"}, // a kept part starts at a word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dropped_by_paging(QString::fromUtf8(c.before), QString::fromUtf8(c.after)),
            QString::fromUtf8(c.dropped))
            << c.before << " | " << c.after;
    }

    CaptionLines lines;
    EXPECT_FALSE(lines.changed(QStringLiteral("one two"), 1.0, NOON));
    EXPECT_FALSE(lines.changed(QStringLiteral("one two three four"), 2.0, NOON));
    const auto paged = lines.changed(QStringLiteral("three four five"), 3.0, NOON.addSecs(3));
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->text, QStringLiteral("one two"));
    EXPECT_EQ(paged->start, 1.0);
    EXPECT_EQ(paged->end, 3.0);
    EXPECT_EQ(paged->shown_at, NOON);
    // A silence ends it with the held word; the clear that follows finishes it.
    lines.ended(QStringLiteral("three four five six"), 4.0, NOON);
    const auto last = lines.cleared(4.0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, QStringLiteral("three four five six"));
    EXPECT_EQ(last->start, 3.0);
    EXPECT_EQ(last->shown_at, NOON.addSecs(3));
    EXPECT_FALSE(lines.cleared(5.0)) << "nothing is finished twice";
}

TEST(Transcript, LinesAndCuesAreWrittenAsFilesExpectThem)
{
    const Finished caption{QStringLiteral("a <b> & c --> d\nnext"), NOON.addSecs(3725), 3725.5, 3727.0004};
    EXPECT_EQ(text_line(caption), QStringLiteral("[13:02:05] a <b> & c --> d next\n"));
    EXPECT_EQ(vtt_cue(7, caption),
        QStringLiteral("7\n01:02:05.500 --> 01:02:07.000\na &lt;b&gt; &amp; c --&gt; d next\n\n"));
    EXPECT_EQ(vtt_time(0.0004), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(vtt_time(100 * 3600.0), QStringLiteral("100:00:00.000"));
    // A cue of no length would never show.
    EXPECT_EQ(vtt_cue(1, Finished{QStringLiteral("x"), NOON, 2.0, 2.0}),
        QStringLiteral("1\n00:00:02.000 --> 00:00:02.001\nx\n\n"));
    EXPECT_EQ(file_stem(NOON, QStringLiteral("Chinese/Traditional: \"x\"")),
        QStringLiteral("2026-12-16 12-00-00 Chinese-Traditional- -x-"));
}

class TranscriptWriterTest : public ::testing::Test {
protected:
    TranscriptWriter::Options options()
    {
        return {[this] { return now.load(); }, [this] { return NOON.addSecs(qint64(now.load())); }};
    }
    // The notes the writer posted.
    QStringList notes()
    {
        QStringList texts;
        while (auto message = queue.try_pop()) {
            if (const auto* note = std::get_if<ui_message::Note>(&*message))
                texts.append(note->text);
        }
        return texts;
    }

    // One language's pipeline, written by a writer of its own.
    struct English {
        English(UiQueue& queue, TranscriptWriter::Options options)
            : writer(queue, 1, std::move(options))
            , pipeline(queue, config)
        {
            pipeline.add_sink(&writer.lane_sink(0));
        }
        Config config;
        TranscriptWriter writer;
        CaptionPipeline pipeline;
    };

    QTemporaryDir dir;
    std::atomic<double> now{100.0};
    UiQueue queue;
};

// Through a real pipeline: what is finished is written once, in order, in
// each language's files; nothing is written while captions are hidden; a
// new run gets files of its own.
TEST_F(TranscriptWriterTest, EachLanguageGetsItsTextAndSubtitlesOfWhatWasShown)
{
    Config config;
    TranscriptWriter writer(queue, 2, options());
    CaptionPipeline::Options second;
    second.lane = 1;
    CaptionPipeline english(queue, config);
    CaptionPipeline spanish(queue, config, second);
    english.add_sink(&writer.lane_sink(0));
    spanish.add_sink(&writer.lane_sink(1));
    const QString folder = dir.filePath(QStringLiteral("made/by the run"));
    writer.start_run(folder, {QStringLiteral("English"), QStringLiteral("Spanish")});
    english.start_run();
    spanish.start_run();

    now = 101.0;
    english.on_transcript(QStringLiteral("Good morning "));
    spanish.on_transcript(QStringLiteral("Buenos días "));
    now = 102.5;
    english.on_transcript(QStringLiteral("everyone. "));
    english.on_turn_complete();
    spanish.on_turn_complete();
    now = 104.0;
    english.on_transcript(QStringLiteral("Welcome "));
    english.toggle_hidden(); // Hide: what was shown is finished
    english.on_transcript(QStringLiteral("to the private part "));
    english.on_turn_complete();
    english.toggle_hidden(); // Show
    now = 106.0;
    english.on_transcript(QStringLiteral("Let us pray "));
    writer.end_run(); // the run ends with a caption still shown
    english.on_transcript(QStringLiteral("after the end "));
    writer.wait_written();

    const QString stem = QDir(folder).filePath(QStringLiteral("2026-12-16 12-01-40 "));
    EXPECT_EQ(read(stem + QStringLiteral("English.txt")),
        QStringLiteral("[12:01:41] Good morning everyone.\n[12:01:44] Welcome\n[12:01:46] Let us pray\n"));
    EXPECT_EQ(read(stem + QStringLiteral("Spanish.txt")), QStringLiteral("[12:01:41] Buenos días\n"));
    const std::vector<Cue> cues = parse_vtt(read(stem + QStringLiteral("English.vtt")));
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].start, 1.0);
    EXPECT_EQ(cues[0].end, 2.5);
    EXPECT_EQ(cues[2].text, QStringLiteral("Let us pray"));
    EXPECT_EQ(parse_vtt(read(stem + QStringLiteral("Spanish.vtt"))).size(), 1u);
    EXPECT_EQ(notes(), QStringList{QString()}) << "a good start clears an old fault";

    // The next run: files of its own, the old ones as they were.
    now = 200.0;
    writer.start_run(folder, {QStringLiteral("English")});
    english.start_run();
    english.on_transcript(QStringLiteral("Again "));
    english.on_turn_complete();
    writer.wait_written();
    EXPECT_EQ(read(QDir(folder).filePath(QStringLiteral("2026-12-16 12-03-20 English.txt"))),
        QStringLiteral("[12:03:20] Again\n"));
    EXPECT_EQ(read(stem + QStringLiteral("English.txt")).count(u'\n'), 3);
}

// A folder that cannot be made (a file stands where it would be) is said
// once on the status line; the captions go on.
TEST_F(TranscriptWriterTest, AFolderThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn)
{
    English run(queue, options());
    TranscriptWriter& writer = run.writer;
    CaptionPipeline& english = run.pipeline;
    QFile blocker(dir.filePath(QStringLiteral("taken")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    writer.start_run(blocker.fileName() + QStringLiteral("/transcripts"), {QStringLiteral("English")});
    english.start_run();
    for (const char* text : {"one ", "two ", "three "}) {
        english.on_transcript(QString::fromUtf8(text));
        english.on_turn_complete();
    }
    writer.wait_written();
    const QStringList said = notes();
    ASSERT_EQ(said.size(), 1) << said.join(u'|').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("🟡 Transcripts not written: cannot make the folder ")));
    EXPECT_EQ(english.reported_caption(), QString());
}

// Two runs in one second never share a file (its cue numbers would start
// again); a link placed where a file would go is not followed; only the
// operator may read the files.
TEST_F(TranscriptWriterTest, RunsInOneSecondGetFilesOfTheirOwnThatOnlyTheOwnerReads)
{
    English run(queue, options());
    TranscriptWriter& writer = run.writer;
    CaptionPipeline& english = run.pipeline;
    const QString stem = dir.filePath(QStringLiteral("2026-12-16 12-01-40 English"));
    QFile outside(dir.filePath(QStringLiteral("outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    ASSERT_TRUE(QFile::link(outside.fileName(), stem + QStringLiteral(" (2).txt")));
    for (const char* said : {"First ", "Second "}) {
        writer.start_run(dir.path(), {QStringLiteral("English")});
        english.start_run();
        english.on_transcript(QString::fromUtf8(said));
        english.on_turn_complete();
        writer.end_run();
    }
    writer.wait_written();
    EXPECT_EQ(read(stem + QStringLiteral(".txt")), QStringLiteral("[12:01:40] First\n"));
    EXPECT_EQ(read(stem + QStringLiteral(" (3).txt")), QStringLiteral("[12:01:40] Second\n"));
    EXPECT_EQ(parse_vtt(read(stem + QStringLiteral(" (3).vtt"))).size(), 1u);
    EXPECT_EQ(outside.size(), 0) << "the link was followed";
    for (const QString& file : {stem + QStringLiteral(".txt"), stem + QStringLiteral(" (3).vtt")})
        EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
            << file.toStdString();
}

// The folder goes away mid-run (a USB stick pulled out): it is said, the
// captions are kept, and they are written when the folder is back.
TEST_F(TranscriptWriterTest, AFolderThatGoesAwayIsSaidAndGetsItsCaptionsWhenBack)
{
    English run(queue, options());
    TranscriptWriter& writer = run.writer;
    CaptionPipeline& english = run.pipeline;
    const QString folder = dir.filePath(QStringLiteral("stick"));
    writer.start_run(folder, {QStringLiteral("English")});
    english.start_run();
    const auto say = [&](const char* text) {
        english.on_transcript(QString::fromUtf8(text));
        english.on_turn_complete();
        writer.wait_written();
    };
    say("Before ");
    notes();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    say("While gone ");
    const QStringList gone = notes();
    ASSERT_EQ(gone.size(), 1) << gone.join(u'|').toStdString();
    EXPECT_TRUE(gone[0].startsWith(QStringLiteral("🟡 Transcripts: the folder "))) << gone[0].toStdString();
    say("Still gone ");
    EXPECT_TRUE(notes().isEmpty()) << "said once";
    ASSERT_TRUE(QDir().mkpath(folder));
    say("Back ");
    EXPECT_EQ(notes(), QStringList{QString()});
    const QString stem = QDir(folder).filePath(QStringLiteral("2026-12-16 12-01-40 English"));
    EXPECT_EQ(read(stem + QStringLiteral(".txt")),
        QStringLiteral("[12:01:40] While gone\n[12:01:40] Still gone\n[12:01:40] Back\n"));
    const std::vector<Cue> cues = parse_vtt(read(stem + QStringLiteral(".vtt")));
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, QStringLiteral("While gone"));
}
