#include "captions/caption_pipeline.h"
#include "outputs/transcript.h"
#include "outputs/transcript_writer.h"
#include "settings/config.h"

#include "support/qstring_printer.h"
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

// Subtitles read back strictly, as a player reads them: for WebVTT the
// signature line first; then cues of a number counting from 1, "start -->
// end" and one or two lines of text, each cue ended by a blank line. The
// standard's limits hold for every cue: at most 42 columns a line, on screen
// 1 to 7 s, never overlapping the one before. Fails the test on anything else.
enum class Format { Vtt, Srt };
struct ReadCue {
    double start;
    double end;
    QString text; // the lines joined by a space
    QString speaker; // WebVTT's voice span
};
std::vector<ReadCue> parse_subtitles(const QString& file, Format format)
{
    std::vector<ReadCue> cues;
    QStringList blocks = file.split(QStringLiteral("\n\n"));
    if (format == Format::Vtt) {
        EXPECT_EQ(blocks.takeFirst(), QStringLiteral("WEBVTT"));
    }
    EXPECT_TRUE(file.isEmpty() || file.endsWith(QStringLiteral("\n\n")));
    const QString mark = format == Format::Vtt ? QStringLiteral("\\.") : QStringLiteral(",");
    const QRegularExpression timing(
        QStringLiteral(R"(^(\d\d):(\d\d):(\d\d)%1(\d\d\d) --> (\d\d):(\d\d):(\d\d)%1(\d\d\d)$)").arg(mark));
    static const QRegularExpression voice(QStringLiteral(R"(^<v ([^>]+)>)"));
    for (const QString& block : blocks) {
        if (block.isEmpty())
            continue;
        QStringList lines = block.split(u'\n');
        EXPECT_TRUE(lines.size() == 3 || lines.size() == 4) << block.toStdString();
        if (lines.size() < 3)
            continue;
        EXPECT_EQ(lines[0].toInt(), int(cues.size()) + 1);
        const QRegularExpressionMatch m = timing.match(lines[1]);
        EXPECT_TRUE(m.hasMatch()) << lines[1].toStdString();
        const auto at = [&m](int first) {
            return m.captured(first).toInt() * 3600 + m.captured(first + 1).toInt() * 60
                + m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
        };
        ReadCue cue{at(1), at(5), {}, {}};
        QStringList text = lines.mid(2);
        if (const QRegularExpressionMatch v = voice.match(text[0]); v.hasMatch()) {
            cue.speaker = v.captured(1);
            text[0] = text[0].mid(v.capturedLength());
        }
        for (const QString& line : text) {
            EXPECT_LE(captions::layout::text_width(line), 42) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("-->")));
        }
        cue.text = text.join(u' ');
        EXPECT_GE(cue.end - cue.start, 1.0 - 1e-6) << lines[1].toStdString();
        EXPECT_LE(cue.end - cue.start, 7.0 + 1e-6) << lines[1].toStdString();
        if (!cues.empty()) {
            EXPECT_LE(cues.back().end, cue.start) << lines[1].toStdString();
        }
        cues.push_back(cue);
    }
    return cues;
}

// The WebVTT file, and the SubRip file beside it, which must say the same.
std::vector<ReadCue> parse_vtt(const QString& stem)
{
    std::vector<ReadCue> vtt = parse_subtitles(read(stem + QStringLiteral(".vtt")), Format::Vtt);
    const std::vector<ReadCue> srt = parse_subtitles(read(stem + QStringLiteral(".srt")), Format::Srt);
    EXPECT_EQ(srt.size(), vtt.size());
    for (std::size_t i = 0; i < std::min(srt.size(), vtt.size()); ++i) {
        EXPECT_EQ(srt[i].text, vtt[i].text);
        EXPECT_EQ(srt[i].start, vtt[i].start);
        EXPECT_EQ(srt[i].end, vtt[i].end);
    }
    return vtt;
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
    const Finished caption{
        QStringLiteral("a <b> & c --> d\nnext"), NOON.addSecs(3725), 3725.5, 3727.0004, {}};
    EXPECT_EQ(text_line(caption), QStringLiteral("[13:02:05] a <b> & c --> d next\n"));
    Finished named = caption;
    named.speaker = QStringLiteral("Pastor Ann");
    EXPECT_EQ(text_line(named), QStringLiteral("[13:02:05] Pastor Ann: a <b> & c --> d next\n"));

    const Cue cue{3725.5, 3727.0004, {QStringLiteral("a <b> & c --> d"), QStringLiteral("next")}, {}};
    EXPECT_EQ(vtt_cue(7, cue),
        QStringLiteral("7\n01:02:05.500 --> 01:02:07.000\na &lt;b&gt; &amp; c --&gt; d\nnext\n\n"));
    EXPECT_EQ(srt_cue(7, cue), QStringLiteral("7\n01:02:05,500 --> 01:02:07,000\na <b> & c -> d\nnext\n\n"));
    Cue voiced = cue;
    voiced.speaker = QStringLiteral("Ann <guest>");
    EXPECT_TRUE(vtt_cue(1, voiced).contains(QStringLiteral("\n<v Ann &lt;guest&gt;>a &lt;b&gt;")));
    EXPECT_EQ(vtt_time(0.0004), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(vtt_time(100 * 3600.0), QStringLiteral("100:00:00.000"));
    EXPECT_EQ(srt_time(62.345), QStringLiteral("00:01:02,345"));
    // A cue of no length would never show.
    EXPECT_EQ(vtt_cue(1, Cue{2.0, 2.0, {QStringLiteral("x")}, {}}),
        QStringLiteral("1\n00:00:02.000 --> 00:00:02.001\nx\n\n"));
    EXPECT_EQ(file_stem(NOON, QStringLiteral("Chinese/Traditional: \"x\"")),
        QStringLiteral("2026-12-16 12-00-00 Chinese-Traditional- -x-"));
}

// Cues are the layout engine's blocks: two lines of 42 at most, shown from
// when the block shows until the next or the blank, 1 to 7 s, never
// overlapping; a Clear cuts a cue, which still lasts its second; the speaker
// named goes with the cues that begin after.
TEST(Transcript, CuesAreBlocksThatLastOneToSevenSeconds)
{
    CueMaker maker;
    std::vector<Cue> cues;
    const auto keep = [&cues](std::vector<Cue> more) { cues.insert(cues.end(), more.begin(), more.end()); };
    const QStringList words = QStringLiteral(
        "Good morning and welcome to all of you who joined us today. We read together from the book of Ruth, "
        "chapter one, verse sixteen. Where you go I will go, and where you stay I will stay.")
                                  .split(u' ');
    double t = 0.0;
    for (const QString& word : words) {
        keep(maker.text(t, word + u' '));
        t += 0.3;
    }
    keep(maker.silence(t + 2.5));
    maker.set_speaker(QStringLiteral("Ann"));
    keep(maker.text(t + 3.0, QStringLiteral("Amen. ")));
    keep(maker.clear(t + 6.5)); // half a second after "Amen." showed
    keep(maker.text(t + 6.7, QStringLiteral("After the clear ")));
    keep(maker.finish(t + 8.0));

    QString vtt = vtt_head();
    QString srt;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        vtt += vtt_cue(int(i) + 1, cues[i]);
        srt += srt_cue(int(i) + 1, cues[i]);
    }
    QTemporaryDir dir;
    for (const auto& [ending, text] : {std::pair{".vtt", vtt}, std::pair{".srt", srt}}) {
        QFile file(dir.filePath(QStringLiteral("run") + QString::fromLatin1(ending)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    const std::vector<ReadCue> read_back = parse_vtt(dir.filePath(QStringLiteral("run")));
    ASSERT_GE(read_back.size(), 4u);
    QStringList said;
    for (const ReadCue& cue : read_back)
        said.append(cue.text);
    EXPECT_EQ(said.join(u' '), words.join(u' ') + QStringLiteral(" Amen. After the clear"));
    EXPECT_TRUE(read_back[read_back.size() - 3].speaker.isEmpty());
    EXPECT_EQ(read_back[read_back.size() - 2].speaker, QStringLiteral("Ann"));
    EXPECT_EQ(read_back[read_back.size() - 2].text, QStringLiteral("Amen."));
    EXPECT_NEAR(read_back[read_back.size() - 2].end - read_back[read_back.size() - 2].start, 1.0, 1e-9)
        << "cut by Clear, it lasts its second";
    EXPECT_EQ(read_back.back().speaker, QStringLiteral("Ann"));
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
    // A block shows when its first word has waited 3 s; Clear cuts it (a
    // second on screen all the same) and drops the words still gathering.
    const std::vector<ReadCue> cues = parse_vtt(stem + QStringLiteral("English"));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, QStringLiteral("Good morning everyone."));
    EXPECT_EQ(cues[0].start, 4.0);
    EXPECT_EQ(cues[0].end, 5.0);
    EXPECT_EQ(cues[1].text, QStringLiteral("Let us pray"));
    EXPECT_EQ(parse_vtt(stem + QStringLiteral("Spanish")).size(), 1u);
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
    EXPECT_EQ(parse_vtt(stem + QStringLiteral(" (3)")).size(), 1u);
    EXPECT_EQ(outside.size(), 0) << "the link was followed";
    for (const QString& file :
        {stem + QStringLiteral(".txt"), stem + QStringLiteral(" (3).vtt"), stem + QStringLiteral(" (3).srt")})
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
    // Four seconds apart: each block shows before the next text comes.
    const auto say = [&](const char* text) {
        english.on_transcript(QString::fromUtf8(text));
        english.on_turn_complete();
        writer.wait_written();
        now = now + 4.0;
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
    writer.end_run();
    writer.wait_written();
    const QString stem = QDir(folder).filePath(QStringLiteral("2026-12-16 12-01-40 English"));
    EXPECT_EQ(read(stem + QStringLiteral(".txt")),
        QStringLiteral("[12:01:44] While gone\n[12:01:48] Still gone\n[12:01:52] Back\n"));
    // A cue ends when the next block shows: "Before" ended while the folder was gone.
    QStringList cues;
    for (const ReadCue& cue : parse_vtt(stem))
        cues.append(cue.text);
    EXPECT_EQ(cues,
        (QStringList{QStringLiteral("Before"), QStringLiteral("While gone"), QStringLiteral("Still gone"),
            QStringLiteral("Back")}));
}
