// The OBS stream captions against the fake obs-websocket server over
// loopback: the real handshake and password check, paced requests of two
// rows of 32, the blank after a pause, the notes of "not streaming" and a
// refused password, and OBS restarted. Times are scaled down (layout_pace
// and the timings); nothing sleeps through a real wait.
#include "fake_obs_server.h"
#include "outputs/cea608_text.h"
#include "outputs/obs_stream_captions.h"
#include "support/qstring_printer.h"
#include "support/ui_message_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// A layout twenty times faster, and the output's waits scaled alike.
const ObsStreamCaptions::Timings FAST{0.05, 45ms, 50ms, 150ms, 200ms, 3000ms, 7000ms};
// Deadline for something that must happen; generous, for a loaded machine.
constexpr auto EVENTUALLY = 20s;

const QString PASSWORD = QStringLiteral("correct horse battery");
const QStringList WORDS = QStringLiteral(
    "Buenos días a todos y bienvenidos a este servicio tan especial. Hoy hablamos de la esperanza, "
    "de la fe que nos une y del camino que tenemos por delante. ¿Qué significa para nosotros "
    "esperar? Significa confiar, aun cuando no vemos el final del camino.")
                              .split(u' ');

// Stands in for the keychain: the saved password, answered through the
// caller's event loop as the keychain thread does.
class SavedPassword {
public:
    explicit SavedPassword(std::optional<QString> value)
        : value_(std::move(value))
    {
    }
    void set(std::optional<QString> value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    ObsStreamCaptions::PasswordReader reader()
    {
        return [this](QObject* context, ObsStreamCaptions::Answer done) {
            std::optional<QString> value;
            {
                std::lock_guard lock(mutex_);
                value = value_;
            }
            QMetaObject::invokeMethod(
                context, [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
        };
    }

private:
    std::mutex mutex_;
    std::optional<QString> value_;
};

class ObsStreamCaptionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(obs.listen(), 0); }

    // Serves the fake (on this thread) until `done`, or the deadline.
    template <typename Done> bool eventually(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + EVENTUALLY;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    void turn_on()
    {
        output.setup(Json{{"obs_captions_enabled", true}, {"obs_captions_host", "127.0.0.1"},
            {"obs_captions_port", std::to_string(obs.port())}});
    }

    // The words fed as a talkative speaker's fragments, then a pause.
    void speak(const QStringList& words)
    {
        for (qsizetype i = 0; i < words.size(); i += 3)
            output.text_added(QStringLiteral(" ") + words.mid(i, 3).join(u' '));
        output.caption_ended(words.join(u' '));
    }

    // The standing notes posted so far, their texts in order.
    QStringList notes()
    {
        for (const QString& text : take_texts(queue)) {
            if (text.startsWith(QStringLiteral("[NOTE obs_captions]")))
                notes_.append(text.mid(QStringLiteral("[NOTE obs_captions]").size()));
        }
        return notes_;
    }
    bool last_note_is(const QString& text)
    {
        const QStringList shown = notes();
        return !shown.isEmpty() && shown.last() == text;
    }

    std::size_t captions() const { return obs.captions().size(); }
    bool blank_arrived(std::size_t from) const
    {
        for (std::size_t i = from; i < captions(); ++i) {
            if (obs.captions()[i].text.isEmpty())
                return true;
        }
        return false;
    }

    FakeObsServer obs{PASSWORD};
    SavedPassword saved{PASSWORD};
    UiQueue queue;
    ObsStreamCaptions output{queue, saved.reader(), FAST};
    QStringList notes_;
};

TEST_F(ObsStreamCaptionsTest, SendsPacedBlocksOfTwoRowsAuthenticatedAndABlankAfterThePause)
{
    turn_on();
    ASSERT_TRUE(eventually([&] { return obs.identified() == 1; }));
    speak(WORDS);
    ASSERT_TRUE(eventually([&] { return blank_arrived(0); }));
    // Clear/Show blanks a caption on screen.
    const std::size_t before_clear = captions();
    output.text_added(QStringLiteral(" Amén."));
    ASSERT_TRUE(eventually([&] { return captions() > before_clear; }));
    output.captions_reset();
    ASSERT_TRUE(eventually([&] { return blank_arrived(before_clear); }));

    EXPECT_EQ(obs.refused(), 0);
    EXPECT_EQ(obs.connections(), 1);
    QStringList shown;
    long long last_ns = 0;
    for (const FakeObsServer::Caption& c : obs.captions()) {
        EXPECT_TRUE(c.answered_ok);
        if (last_ns) {
            EXPECT_GE(c.t_ns - last_ns, 40'000'000) << "requests closer than the pace allows";
        }
        last_ns = c.t_ns;
        EXPECT_LE(c.text.toUtf8().size(), cea608::MAX_CAPTION_BYTES);
        if (c.text.isEmpty())
            continue;
        const QStringList rows = c.text.split(u'\n');
        EXPECT_LE(rows.size(), cea608::ROWS) << c.text.toStdString();
        for (const QString& row : rows) {
            EXPECT_LE(row.size(), cea608::COLUMNS) << row.toStdString();
            EXPECT_EQ(row, row.trimmed()) << row.toStdString();
        }
        shown += c.text.split(QRegularExpression(QStringLiteral("[ \n]")));
    }
    // Whole words only, in order; the newest block wins when two fall within
    // one gap, so a loaded machine may skip one, never a part of a word.
    qsizetype at = 0;
    for (const QString& word : shown) {
        const qsizetype found = (WORDS + QStringList{QStringLiteral("Amén.")}).indexOf(word, at);
        ASSERT_GE(found, at) << "not a word of the speech, or out of order: " << word.toStdString();
        at = found + 1;
    }
    EXPECT_EQ(shown.last(), QStringLiteral("Amén."));
    EXPECT_TRUE(notes().isEmpty()) << notes().join(u'|').toStdString();
}

TEST_F(ObsStreamCaptionsTest, NotStreamingIsANoteAndCaptionsResumeWhenTheStreamStarts)
{
    obs.set_streaming(false);
    turn_on();
    speak(WORDS.mid(0, 12));
    ASSERT_TRUE(eventually([&] { return last_note_is(QStringLiteral("🟡 ") + obs_notes::NOT_STREAMING); }));
    ASSERT_FALSE(obs.captions().front().answered_ok);

    obs.set_streaming(true);
    const std::size_t before = captions();
    speak(WORDS.mid(12, 12));
    ASSERT_TRUE(eventually([&] { return captions() > before && obs.captions().back().answered_ok; }));
    ASSERT_TRUE(eventually([&] { return last_note_is(QString()); }));
    EXPECT_EQ(obs.connections(), 1); // 501 is no reason to reconnect
}

// The block OBS could not show is tried again while it is up: once the
// stream starts, it shows without waiting for the next words. At the
// layout's own pace, so that the block is still up when the stream starts.
TEST_F(ObsStreamCaptionsTest, ABlockRefusedWhileNotStreamingShowsOnceTheStreamStarts)
{
    ObsStreamCaptions::Timings timings = FAST;
    timings.layout_pace = 1.0;
    ObsStreamCaptions steady(queue, saved.reader(), timings);
    obs.set_streaming(false);
    steady.setup(Json{{"obs_captions_enabled", true}, {"obs_captions_host", "127.0.0.1"},
        {"obs_captions_port", std::to_string(obs.port())}});
    ASSERT_TRUE(eventually([&] { return obs.identified() == 1; }));
    // One sentence, no pause: a block that stays up for seconds.
    for (const QString& word : WORDS.mid(0, 11))
        steady.text_added(QStringLiteral(" ") + word);
    ASSERT_TRUE(eventually([&] { return captions() >= 2; })); // refused, and tried again
    const QString refused = obs.captions().front().text;
    EXPECT_FALSE(refused.isEmpty());
    obs.set_streaming(true);
    ASSERT_TRUE(eventually([&] { return obs.captions().back().answered_ok; }));
    EXPECT_EQ(obs.captions().back().text, refused);
    ASSERT_TRUE(eventually([&] { return last_note_is(QString()); }));
}

TEST_F(ObsStreamCaptionsTest, ARefusedOrMissingPasswordIsANoteUntilTheRightOneIsSaved)
{
    const struct {
        const char* name;
        std::optional<QString> saved;
        QString note;
        int refused; // by OBS; a missing password is not even tried
    } cases[] = {
        {"wrong", QStringLiteral("Tr0ub4dor&3"), obs_notes::REFUSED, 1},
        {"none saved", std::nullopt, obs_notes::NO_PASSWORD, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.set(c.saved);
        const int refused_before = obs.refused();
        const int identified_before = obs.identified();
        turn_on();
        ASSERT_TRUE(eventually([&] { return last_note_is(QStringLiteral("🟡 ") + c.note); }));
        EXPECT_EQ(obs.refused() - refused_before, c.refused);
        EXPECT_EQ(obs.identified(), identified_before);

        // The right password saved: the next try (the long backoff) reads it.
        saved.set(PASSWORD);
        ASSERT_TRUE(eventually([&] { return obs.identified() == identified_before + 1; }));
        ASSERT_TRUE(eventually([&] { return last_note_is(QString()); }));
        const std::size_t before = captions();
        speak(WORDS.mid(0, 6));
        ASSERT_TRUE(eventually([&] { return captions() > before; }));
        EXPECT_TRUE(obs.captions().back().answered_ok);
    }
}

TEST_F(ObsStreamCaptionsTest, OBSRestartedCaptionsResumeQuietly)
{
    turn_on();
    ASSERT_TRUE(eventually([&] { return obs.identified() == 1; }));
    speak(WORDS.mid(0, 6));
    ASSERT_TRUE(eventually([&] { return captions() >= 1; }));

    obs.stop();
    // Tries while OBS is away fail quietly; then OBS comes back.
    ASSERT_TRUE(eventually([&, since = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - since > 400ms;
    }));
    ASSERT_NE(obs.listen(), 0);
    ASSERT_TRUE(eventually([&] { return obs.identified() == 2; }));
    const std::size_t before = captions();
    speak(WORDS.mid(6, 6));
    ASSERT_TRUE(eventually([&] { return captions() > before; }));
    EXPECT_TRUE(obs.captions().back().answered_ok);
    EXPECT_TRUE(notes().isEmpty()) << notes().join(u'|').toStdString();
}

TEST_F(ObsStreamCaptionsTest, OffSendsNothing)
{
    speak(WORDS.mid(0, 6));
    output.setup(Json{{"obs_captions_enabled", false}, {"obs_captions_port", std::to_string(obs.port())}});
    speak(WORDS.mid(6, 6));
    // A moment in which a connection would have been made.
    ASSERT_TRUE(eventually([&, since = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() - since > 300ms;
    }));
    EXPECT_EQ(obs.connections(), 0);
    EXPECT_TRUE(notes().isEmpty());
}

} // namespace
