// Device listing and the idle meter against the real library on the rig's
// PulseAudio virtual devices. HOME must stay the rig's: ALSA reads the named
// inputs from its .asoundrc.
#include "audio/audio_devices.h"
#include "audio/find_device.h"
#include "audio/idle_meter.h"
#include "base/run_flags.h"
#include "pulse_rig.h"
#include "settings/config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Fixture for the tests that need live PulseAudio devices. A skip or a failed assertion in SetUp
// keeps the test body from running, so a body can rely on the rig being up and on dir being
// usable.
class RigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig::available())
            GTEST_SKIP() << "needs the test rig: run inside scripts/with-test-env";
        ASSERT_TRUE(dir.isValid());
    }

    QTemporaryDir dir;
};

// Returns the device's own index field, not its position in the vector, because that is the number
// find_device yields and the config stores. The first exact name match wins; no match gives
// nullopt.
std::optional<int> index_of(const std::vector<AudioDevice>& devices, const char* name)
{
    const auto it = std::find_if(devices.begin(), devices.end(),
        [&](const AudioDevice& d) { return d.name == QLatin1StringView(name); });
    return it == devices.end() ? std::nullopt : std::optional<int>(it->index);
}

TEST_F(RigTest, ListsTheNamedInputsAndPrefersTheInterface)
{
    const auto list = list_audio_devices();
    ASSERT_TRUE(list) << list.error().toStdString();
    const auto inputs = list->inputs();
    const auto scarlett = index_of(inputs, "scarlett_2i2");
    const auto builtin = index_of(inputs, "builtin_mic");
    ASSERT_TRUE(scarlett && builtin);
    // The interface also has the lower index here, so the empty-config check below does not tell a
    // preference by name from a choice of the lowest index.
    EXPECT_LT(*scarlett, *builtin);
    EXPECT_TRUE(std::is_sorted(
        inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.index < b.index; }));
    EXPECT_FALSE(list->outputs().empty());
    ASSERT_TRUE(list->default_output.has_value());
    EXPECT_TRUE(index_of(list->outputs(), "default").has_value());

    const auto chosen = find_device(Config());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, scarlett);
    // The two settings disagree on purpose: the name says builtin_mic while the index is
    // scarlett's. Getting builtin back shows that the name outranks the stored index.
    const auto by_name
        = find_device(Config(Json{{"audio_in_name", "builtin_mic"}, {"audio_in_device", *scarlett}}));
    ASSERT_TRUE(by_name);
    EXPECT_EQ(*by_name, builtin);
}

// An audio interface plugged in while the application runs: a new PulseAudio
// source, named to ALSA (and so to PortAudio) in the rig's .asoundrc. Gone
// again (module unloaded, .asoundrc as before) when the object goes.
class PluggedInterface {
public:
    // Works in steps and returns early on failure, leaving plugged_ false. Whatever was done by
    // then is recorded in module_ and before_, so unplug() can undo a half-finished setup, such as
    // a loaded module with an unreadable .asoundrc.
    PluggedInterface()
        : asoundrc_(QDir::home().filePath(QStringLiteral(".asoundrc")))
    {
        QProcess load;
        load.start(QStringLiteral("pactl"),
            {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=usb_interface")});
        if (!load.waitForFinished(10000) || load.exitCode() != 0)
            return;
        // pactl prints the index of the new module followed by a newline. It is trimmed because
        // unplug() passes it back as the argument of unload-module.
        module_ = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
        QFile file(asoundrc_);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Must be read before the append below, since these bytes are what unplug() writes back.
        before_ = file.readAll();
        file.close();
        if (!file.open(QIODevice::Append))
            return;
        // A null sink offers its output as a source called <sink_name>.monitor, which is what this
        // entry records from. write() returns the byte count or -1, hence the comparison. The
        // local QFile closes on return, so the entry is on disk once the constructor is done.
        plugged_ = file.write("pcm.usb_interface { type pulse; device \"usb_interface.monitor\"; "
                              "hint { show on; description \"USB Interface\" } }\n")
            > 0;
    }
    ~PluggedInterface() { unplug(); }
    PluggedInterface(const PluggedInterface&) = delete;
    PluggedInterface& operator=(const PluggedInterface&) = delete;

    bool plugged() const { return plugged_; }
    // May be called more than once: the test calls it and the destructor calls it again. Clearing
    // before_ and module_ makes the second call do nothing, so it cannot overwrite .asoundrc or
    // unload a module twice.
    void unplug()
    {
        if (!before_.isNull()) {
            QFile file(asoundrc_);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(before_);
            before_ = QByteArray();
        }
        if (!module_.isEmpty())
            rig::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
        module_.clear();
        plugged_ = false;
    }

private:
    QString asoundrc_;
    QString module_;
    // Contents of .asoundrc before the entry was added; null means there is nothing to restore.
    QByteArray before_;
    bool plugged_ = false;
};

// A failed listing also counts as not listed.
bool listed(const char* name)
{
    const auto list = list_audio_devices();
    return list && index_of(list->inputs(), name).has_value();
}

IdleMeter::Timing fast_timing()
{
    return {40ms, 300ms, 100ms, 20ms};
}

// The state a meter shares with its test: the test sets flags and reads audio_level while the
// meter runs. Declare it before the meter, so that it is destroyed after it.
struct MeterFields {
    RunFlags flags;
    std::atomic<double> mic_gain{1.0};
    std::atomic<double> audio_level{0.0};
    Config config;
};

// The highest level seen while `process` runs (or until `limit`).
double peak_while_running(
    QProcess& process, const std::atomic<double>& level, std::chrono::milliseconds limit)
{
    double peak = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, level.load());
        // Paces the sampling at about 10 ms and also lets QProcess notice the exit. No event loop
        // runs here, so without this call state() would stay at Running until the deadline.
        process.waitForFinished(10);
    }
    return peak;
}

TEST_F(RigTest, IdleMeterRisesWithSpeechAndFallsBack)
{
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(rig::speech_wav(wav, QStringLiteral("Hello and welcome to the morning service")));
    MeterFields f;
    IdleMeter meter(f.flags, f.mic_gain, f.audio_level, f.config, fast_timing());
    ASSERT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    // Gives the meter time to read some input, so the check below sees a measured quiet level and
    // not just the initial 0.0.
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(f.audio_level.load(), 0.05);

    auto player = rig::play_into_mic(wav);
    const double peak = peak_while_running(*player, f.audio_level, 15s);
    EXPECT_GT(peak, 0.3);
    EXPECT_TRUE(rig::wait_until([&] { return f.audio_level.load() < 0.05; }, 2s)) << f.audio_level.load();
}

TEST_F(RigTest, IdleMeterLetsGoOfTheInputDuringARunAndComesBack)
{
    MeterFields f;
    IdleMeter meter(f.flags, f.mic_gain, f.audio_level, f.config, fast_timing());
    ASSERT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    f.flags.is_running = true;
    // Within one read (the rig's sound server holds the first one for about
    // two seconds) plus the run poll.
    EXPECT_TRUE(rig::wait_until([&] { return !meter.capturing(); }, 3s));
    f.flags.is_running = false;
    EXPECT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 5s));
    // One open at the start and one after the run; any further reopening fails the test.
    EXPECT_EQ(meter.opens(), 2);
}

// The idle meter always holds the library, which reads the devices only when
// its first instance starts: a list must still show an interface plugged in
// (and drop one unplugged) while the meter captures, and the meter goes on.
TEST_F(RigTest, DeviceListsAreFreshWhileTheIdleMeterCaptures)
{
    MeterFields f;
    IdleMeter meter(f.flags, f.mic_gain, f.audio_level, f.config, fast_timing());
    ASSERT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    // Without this, finding the name later would not prove that the list was refreshed.
    ASSERT_FALSE(listed("usb_interface"));

    PluggedInterface usb;
    ASSERT_TRUE(usb.plugged());
    // Listing only tests the hard case if the meter holds the library at that moment, so capture
    // is awaited before each change is looked for.
    ASSERT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    EXPECT_TRUE(listed("usb_interface"));
    const auto chosen = find_device(Config(Json{{"audio_in_name", "usb_interface"}}));
    // The outer value says the lookup succeeded, the inner one that it found a device.
    ASSERT_TRUE(chosen && *chosen);
    const auto list = list_audio_devices();
    ASSERT_TRUE(list);
    EXPECT_EQ(*chosen, index_of(list->inputs(), "usb_interface"));
    EXPECT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));

    usb.unplug();
    ASSERT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    EXPECT_FALSE(listed("usb_interface"));
    EXPECT_TRUE(listed("scarlett_2i2"));
    EXPECT_TRUE(rig::wait_until([&] { return meter.capturing(); }, 10s));
    // Only a lower bound, as several listings happen above and each may cost the meter a reopen.
    EXPECT_GE(meter.opens(), 2);
}

TEST_F(RigTest, IdleMeterLetsTheApplicationQuitDuringASlowFirstRead)
{
    MeterFields f;
    // Held by pointer so that reset() runs the destructor at a chosen point and can be timed. The
    // limit of 1 s is shorter than the roughly two seconds the first read can take, so waiting
    // that read out would fail.
    auto meter = std::make_unique<IdleMeter>(f.flags, f.mic_gain, f.audio_level, f.config, fast_timing());
    ASSERT_TRUE(rig::wait_until([&] { return meter->capturing(); }, 10s));
    const auto before = std::chrono::steady_clock::now();
    meter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(RigTest, IdleMeterSurvivesTheSoundServerGoingAway)
{
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(rig::tone_wav(wav, 30));
    MeterFields f;
    auto meter = std::make_unique<IdleMeter>(f.flags, f.mic_gain, f.audio_level, f.config, fast_timing());
    ASSERT_TRUE(rig::wait_until([&] { return meter->capturing(); }, 10s));
    auto player = rig::play_into_mic(wav);
    ASSERT_TRUE(rig::wait_until([&] { return f.audio_level.load() > 0.3; }, 5s));

    ASSERT_TRUE(rig::kill_pulse());
    // The result is ignored: the player has lost its server, and how it ends does not matter here.
    player->waitForFinished(5000);
    // No frozen bar: without a stream the meter reads silence.
    EXPECT_TRUE(rig::wait_until([&] { return !meter->capturing() && f.audio_level.load() == 0.0; }, 5s))
        << f.audio_level.load();
    std::this_thread::sleep_for(1s); // a few failed reopen attempts
    EXPECT_EQ(f.audio_level.load(), 0.0);

    ASSERT_TRUE(rig::start_pulse());
    // The same meter object has to recover by itself; nothing recreates it after the server
    // returns.
    ASSERT_TRUE(rig::wait_until([&] { return meter->capturing(); }, 10s));
    player = rig::play_into_mic(wav);
    EXPECT_TRUE(rig::wait_until([&] { return f.audio_level.load() > 0.3; }, 5s));

    // The application must be able to quit at any moment.
    const auto before = std::chrono::steady_clock::now();
    meter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // The tone may still be playing, so the process is stopped and waited for before its QProcess
    // is destroyed.
    player->kill();
    player->waitForFinished();
}

} // namespace
