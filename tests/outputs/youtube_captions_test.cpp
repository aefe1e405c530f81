// The YouTube caption output against a recording ingestion endpoint over
// loopback, its waits and the layout's times scaled down.
#include "outputs/youtube_captions.h"
#include "recording_http_server.h"
#include "support/qstring_printer.h"
#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <mutex>

using namespace std::chrono_literals;
using Reply = RecordingHttpServer::Reply;

namespace {

Reply status(int code)
{
    Reply reply;
    reply.status = code;
    return reply;
}

// A POST at most every tenth of a second; the layout at twenty times its speed.
YoutubeCaptions::Timings fast()
{
    YoutubeCaptions::Timings t;
    t.pace = 100ms;
    t.first_retry = 20ms;
    t.max_retry = 80ms;
    t.request_timeout = 500ms; // a hung endpoint costs half a second
    t.layout_pace = 0.05;
    t.failures_noted = 4; // three failures in a row still pass quietly here
    return t;
}
constexpr auto EVENTUALLY = 20s; // for something that must happen, on a loaded machine

// Numbered words, so that every word of every block can be told apart.
QString speech(int words)
{
    QStringList out;
    for (int i = 1; i <= words; ++i)
        out << QStringLiteral("word%1%2").arg(i).arg(i % 9 == 0 ? QStringLiteral(".") : QString());
    return out.join(u' ') + u' ';
}

struct Post {
    long long seq = 0;
    QString timestamp;
    QStringList lines;
    std::chrono::steady_clock::time_point at;
    std::string path;
    QString cid;
};

Post parsed(const RecordingHttpServer::Request& r)
{
    const QUrl url(QString::fromStdString("http://h" + r.target));
    const QUrlQuery query(url);
    const QString body = QString::fromStdString(r.body);
    const qsizetype nl = body.indexOf(u'\n');
    return {query.queryItemValue(QStringLiteral("seq")).toLongLong(), body.left(nl),
        body.mid(nl + 1).chopped(body.endsWith(u'\n') ? 1 : 0).split(QStringLiteral("<br>")), r.at, r.path,
        query.queryItemValue(QStringLiteral("cid"))};
}

class YoutubeCaptionsTest : public ::testing::Test {
protected:
    void turn_on() { output.apply_settings(Json{{"youtube_captions_enabled", true}}); }
    std::vector<Post> posts() const
    {
        std::vector<Post> out;
        for (const auto& r : endpoint.requests())
            out.push_back(parsed(r));
        return out;
    }
    // Speaks `words` numbered words at twenty times a talkative speaker's
    // rate (the layout runs at twenty times its speed), then a pause, and
    // waits until the last word has arrived.
    std::vector<Post> speak_and_wait(int words)
    {
        const QString text = speech(words);
        for (const QString& piece : text.split(u' ', Qt::SkipEmptyParts)) {
            output.text_added(piece + u' ');
            std::this_thread::sleep_for(15ms);
        }
        output.caption_ended(text.trimmed());
        const QString last = QStringLiteral("word%1").arg(words);
        const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto all = posts();
            if (!all.empty() && all.back().lines.join(u' ').contains(last))
                return all;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the last word never arrived";
        return posts();
    }
    // The notes posted so far, as text.
    std::vector<QString> notes(std::chrono::milliseconds wait = 0ms)
    {
        std::vector<QString> out;
        while (auto m = queue.pop_for(wait))
            out.push_back(as_text(*m));
        return out;
    }

    RecordingHttpServer endpoint;
    UiQueue queue;
    std::mutex url_mutex;
    std::optional<QString> stored_url
        = QString::fromStdString(endpoint.base_url() + "/closedcaption?cid=test-cid-1");
    YoutubeCaptions output{queue,
        [this] {
            std::lock_guard lock(url_mutex);
            return stored_url;
        },
        fast()};
};

// The words of the delivered posts (answered 2xx), in order.
QStringList words_of(const std::vector<Post>& posts)
{
    QStringList out;
    for (const Post& p : posts)
        out << p.lines.join(u' ').split(u' ', Qt::SkipEmptyParts);
    return out;
}

// What YouTube shows of the posts: one caption per seq, the first that came
// (a retry of a seq YouTube already has changes nothing). Posts that share a
// seq must be the same caption.
std::vector<Post> as_youtube_shows(const std::vector<Post>& posts)
{
    std::vector<Post> shown;
    for (const Post& p : posts) {
        const auto same
            = std::find_if(shown.begin(), shown.end(), [&](const Post& s) { return s.seq == p.seq; });
        if (same == shown.end()) {
            shown.push_back(p);
            continue;
        }
        EXPECT_EQ(same->timestamp, p.timestamp) << "seq " << p.seq;
        EXPECT_EQ(same->lines, p.lines) << "seq " << p.seq;
    }
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].seq, shown[i - 1].seq + 1) << "seq rises by one per caption";
    return shown;
}

// The numbers of the words, which must rise: a word shown twice or out of
// order is a fault of the output. (The layout engine may leave blocks out to
// keep up with speech; that is its own rule, tested with it.)
void expect_each_word_once_in_order(const QStringList& words, int last)
{
    int previous = 0;
    for (const QString& word : words) {
        const int n = QString(word).remove(QStringLiteral("word")).remove(u'.').toInt();
        EXPECT_GT(n, previous) << word.toStdString() << " after word" << previous;
        previous = n;
    }
    EXPECT_EQ(previous, last);
    std::printf("%lld of %d words arrived\n", static_cast<long long>(words.size()), last);
}

TEST_F(YoutubeCaptionsTest, EachBlockIsOnePostWithRisingSeqPacedAndTimed)
{
    endpoint.set_default_reply(Reply{200, "2027-01-04T22:15:01.250\n", "text/plain"});
    turn_on();
    const auto before = std::chrono::system_clock::now();
    const std::vector<Post> all = speak_and_wait(60);
    ASSERT_GE(all.size(), 3u);
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$)"));
    EXPECT_EQ(as_youtube_shows(all).size(), all.size()) << "nothing was sent twice";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Post& p = all[i];
        EXPECT_EQ(p.seq, static_cast<long long>(i + 1)) << "seq starts at 1";
        EXPECT_EQ(p.path, "/closedcaption");
        EXPECT_EQ(p.cid, QStringLiteral("test-cid-1")) << "the URL's own query is kept";
        EXPECT_TRUE(stamp.match(p.timestamp).hasMatch()) << p.timestamp.toStdString();
        EXPECT_LE(p.lines.size(), 2);
        for (const QString& line : p.lines)
            EXPECT_LE(line.size(), 32) << line.toStdString();
    }
    EXPECT_EQ(endpoint.requests().front().content_type, "text/plain; charset=utf-8");
    expect_each_word_once_in_order(words_of(all), 60);
    // The timestamp is the wall clock in UTC when the block was set.
    const auto first
        = QDateTime::fromString(all.front().timestamp, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const auto first_ms = QDateTime(first.date(), first.time(), QTimeZone::utc()).toMSecsSinceEpoch();
    const auto before_ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    EXPECT_GE(first_ms, before_ms - 1);
    EXPECT_LT(first_ms, before_ms + 10'000);
    // Never faster than the pace (from one POST's start to the next; the
    // server sees them a little later, never sooner by more than a hiccup).
    double shortest = 1e9;
    for (std::size_t i = 1; i < all.size(); ++i)
        shortest = std::min(
            shortest, std::chrono::duration<double, std::milli>(all[i].at - all[i - 1].at).count());
    std::printf("posts: %zu, shortest gap %.0f ms (pace 100 ms)\n", all.size(), shortest);
    EXPECT_GE(shortest, 80.0);
    EXPECT_TRUE(notes().empty());
}

TEST_F(YoutubeCaptionsTest, AFailedPostIsSentAgainWithItsSeqAndBodyAndNothingShowsTwice)
{
    struct Case {
        const char* name;
        std::vector<Reply> failures;
    };
    Reply hung;
    hung.hang = true;
    // A connection that closes mid-answer. Its status line says 500: after a
    // 200 the client may rightly take the broken-off body as an answer,
    // depending on when it sees the close.
    Reply dropped = status(500);
    dropped.drop = true;
    const Case cases[] = {
        {"server fault", {status(500), status(503)}},
        {"no answer in time", {hung}},
        {"connection dropped", {dropped}},
        {"fault, then no answer, then dropped", {status(502), hung, dropped}},
    };
    bool on = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint.clear();
        endpoint.set_default_reply(Reply{200, "2027-01-04T22:15:01.250"});
        endpoint.queue_replies(c.failures);
        if (!on)
            turn_on();
        on = true;
        const std::vector<Post> all = speak_and_wait(40);
        const std::size_t failed = c.failures.size();
        ASSERT_GT(all.size(), failed + 1);
        // The failed POSTs and the one that got through are the same caption.
        for (std::size_t i = 1; i <= failed; ++i) {
            EXPECT_EQ(all[i].seq, all[0].seq);
            EXPECT_EQ(all[i].timestamp, all[0].timestamp);
            EXPECT_EQ(all[i].lines, all[0].lines);
        }
        expect_each_word_once_in_order(words_of(as_youtube_shows(all)), 40);
        // Fewer failures than the note waits for pass quietly.
        for (const QString& n : notes())
            EXPECT_FALSE(n.contains(QStringLiteral("YouTube"))) << n.toStdString();
    }
}

TEST_F(YoutubeCaptionsTest, ARefusalIsAnAmberNoteUntilACaptionIsTaken)
{
    endpoint.set_default_reply(status(200));
    endpoint.queue_replies({status(403)});
    turn_on();
    const std::vector<Post> all = speak_and_wait(30);
    ASSERT_GE(all.size(), 2u);
    // The refused caption is not sent again; the next one has the next seq.
    EXPECT_EQ(all[1].seq, all[0].seq + 1);
    EXPECT_NE(all[1].lines, all[0].lines);
    const std::vector<QString> said = notes(200ms);
    ASSERT_GE(said.size(), 2u);
    EXPECT_NE(said[0].indexOf(
                  QStringLiteral("🟡 YouTube refused the captions (HTTP 403) — check the ingestion URL")),
        -1)
        << said[0].toStdString();
    EXPECT_EQ(said[1], as_text(UiMessage{ui_message::Note{QString(ui_message::NOTE_YOUTUBE), QString()}}));
}

TEST_F(YoutubeCaptionsTest, NoAnswerForAWhileIsNotedAndTheCaptionStillArrivesOnce)
{
    endpoint.set_default_reply(status(200));
    endpoint.queue_replies({status(500), status(500), status(500), status(500)});
    turn_on();
    const std::vector<Post> all = speak_and_wait(20);
    ASSERT_GE(all.size(), 5u);
    expect_each_word_once_in_order(words_of(as_youtube_shows(all)), 20);
    const std::vector<QString> said = notes(200ms);
    ASSERT_GE(said.size(), 2u);
    EXPECT_NE(said[0].indexOf(
                  QStringLiteral("🟡 YouTube captions: YouTube does not answer (HTTP 500) — retrying")),
        -1)
        << said[0].toStdString();
    EXPECT_EQ(
        said.back(), as_text(UiMessage{ui_message::Note{QString(ui_message::NOTE_YOUTUBE), QString()}}));
}

TEST_F(YoutubeCaptionsTest, WhileYouTubeDoesNotAnswerOnlyAFewCaptionsWaitAndTheNewestArrives)
{
    // Three POSTs in a row get no answer (half a second each, and the
    // backoff): meanwhile the layout sets many blocks.
    Reply hung;
    hung.hang = true;
    endpoint.queue_replies({hung, hung, hung});
    endpoint.set_default_reply(status(200));
    turn_on();
    const std::vector<Post> all = speak_and_wait(150);
    const std::vector<Post> shown = as_youtube_shows(all);
    std::printf("posts: %zu, captions shown: %zu for 150 words\n", all.size(), shown.size());
    // The first block was retried; of those set meanwhile only the newest
    // few waited, so words are missing, and none comes twice or late.
    const QStringList words = words_of(shown);
    EXPECT_LT(words.size(), 150);
    expect_each_word_once_in_order(words, 150);
}

TEST_F(YoutubeCaptionsTest, WithoutAUsableUrlNothingIsPostedAndTheOperatorIsTold)
{
    struct Case {
        std::optional<QString> url;
        const char* note;
    };
    const Case cases[] = {
        {std::nullopt, "no ingestion URL is stored"},
        {QStringLiteral("   "), "no ingestion URL is stored"},
        {QStringLiteral("upload.youtube.com/closedcaption?cid=x"), "is not a web address"},
        {QStringLiteral("ftp://upload.youtube.com/closedcaption?cid=x"), "is not a web address"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(url_mutex);
            stored_url = c.url;
        }
        turn_on();
        const std::optional<UiMessage> said = queue.pop_for(EVENTUALLY);
        ASSERT_TRUE(said);
        EXPECT_NE(as_text(*said).indexOf(QString::fromUtf8(c.note)), -1) << as_text(*said).toStdString();
        output.text_added(speech(30));
        output.caption_ended(speech(30));
        output.apply_settings(Json{{"youtube_captions_enabled", false}});
        ASSERT_TRUE(queue.pop_for(EVENTUALLY)); // off: the note goes
    }
    // Off: nothing is laid out or sent either.
    {
        std::lock_guard lock(url_mutex);
        stored_url = QString::fromStdString(endpoint.base_url() + "/closedcaption?cid=x");
    }
    output.text_added(speech(30));
    output.caption_ended(speech(30));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(endpoint.count(), 0u);
}

} // namespace
