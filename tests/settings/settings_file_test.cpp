/*
 * Runs the settings file code against real files in a temporary home and compares the exact bytes
 * left on disk. Single-key saves and merged writes both keep the members already there, but they
 * part ways on a damaged file: save_key refuses and leaves it alone, while merge_write moves it to
 * the backup path and starts anew. The last two tests put SettingsWriter on top, where saves are
 * queued and flush() must come before the results are read.
 */
#include "settings/settings_file.h"
#include "settings/settings_writer.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

struct WriteCase {
    const char* name;
    Json value;
    const char* written;
};

// GoogleTest builds a new fixture for each test, so a test has no settings file until it calls
// put() or saves something.
class SettingsFileTest : public ::testing::Test {
protected:
    TempHome home;
    // Must stay below home: members are initialized in declaration order, and this initializer
    // calls home.file().
    SettingsFile file{home.file(QStringLiteral(".devidaz-azod-config.json"))};

    QByteArray contents() const { return home.read(QStringLiteral(".devidaz-azod-config.json")); }
    void put(const QByteArray& bytes) const
    {
        home.write(QStringLiteral(".devidaz-azod-config.json"), bytes);
    }
    unsigned mode() const { return file_mode(file.path()); }
};

TEST(SettingsJson, WritesTheExactForm)
{
    // A whole float keeps its ".0", so it reads back as a float and not as an integer. Text
    // outside ASCII is escaped as UTF-16 units: U+1F399 lies above U+FFFF and becomes the pair
    // d83c, df99.
    const WriteCase cases[] = {
        {"float", Json(1.0), "1.0"},
        {"small float", Json(0.15), "0.15"},
        {"int", Json(8899), "8899"},
        {"bools and null", Json::array({true, false, nullptr}), "[true, false, null]"},
        {"non-ascii", Json("Mikrofon ö"), R"("Mikrofon \u00f6")"},
        {"astral", Json("🎙x"), R"("\ud83c\udf99x")"},
        {"escapes", Json("a\"b\\c\n"), R"("a\"b\\c\n")"},
        {"nested", Json::parse(R"({"a": {"b": [1, 2.5]}, "c": ""})"), R"({"a": {"b": [1, 2.5]}, "c": ""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_settings_json(c.value), c.written) << c.name;
}

TEST_F(SettingsFileTest, MissingOrBrokenFilesLoadAsEmpty)
{
    EXPECT_EQ(file.load(), Json::object());
    // Nested deeper than any settings file: writing it back would recurse
    // once per level and overflow the stack.
    const QByteArray deep = "{\"target_language\": " + QByteArray(20000, '[') + QByteArray(20000, ']') + "}";
    // In turn: an unclosed object, two valid documents whose root is not an object, bytes that are
    // not UTF-8, an empty file and the deep nesting. The failure text is cut to 60 bytes because
    // the last input is over 40,000 long.
    for (const QByteArray& bytes : {QByteArray("{\"a\": "), QByteArray("[1, 2]"), QByteArray("\"text\""),
             QByteArray("\xff\xfe{}"), QByteArray(), deep}) {
        put(bytes);
        EXPECT_EQ(file.load(), Json::object()) << bytes.left(60).toStdString();
    }
}

TEST_F(SettingsFileTest, SingleKeySaveKeepsPlacesAppendsNewKeysAndSets0600)
{
    put(R"({"target_language": "Swedish", "obs_port": 8899, "unknown": [1]})");
    // Read access for others is granted first, so the 0600 check below shows that a save narrows
    // the mode of an existing file, not just that of a new one.
    QFile::setPermissions(
        file.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    ASSERT_TRUE(file.save_key("target_language", "Íslenska"));
    ASSERT_TRUE(file.save_key("mic_gain", 1.2));
    EXPECT_EQ(contents(),
        R"({"target_language": "\u00cdslenska", "obs_port": 8899, "unknown": [1], "mic_gain": 1.2})");
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(file.load()["target_language"], "Íslenska");
}

TEST_F(SettingsFileTest, SingleKeySaveCreatesAMissingFile)
{
    ASSERT_TRUE(file.save_key("mic_gain", 1.0));
    EXPECT_EQ(contents(), R"({"mic_gain": 1.0})");
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(SettingsFileTest, SingleKeySaveLeavesAnUnparsableFileUntouched)
{
    // The second input is valid JSON, yet a key cannot be added to an array, so it is refused like
    // the broken one.
    for (const QByteArray& bytes : {QByteArray("{broken"), QByteArray("[]")}) {
        put(bytes);
        EXPECT_FALSE(file.save_key("target_language", "English"));
        EXPECT_EQ(contents(), bytes);
    }
}

TEST_F(SettingsFileTest, MergeWriteKeepsUnknownKeysAndNeverWritesDeviceIndex)
{
    put(R"({"mic_gain": 2.5, "obs_port": "9000", "ai_notice_shown": true})");
    Json result = Json::object();
    // The same number is given under two keys: device_index is dropped, audio_in_device is
    // written. The null further down is stored as a value and does not remove its key.
    result["device_index"] = 3;
    result["audio_in_device"] = 3;
    result["obs_port"] = "8899";
    result["audio_out_device"] = nullptr;
    const auto outcome = file.merge_write(result);
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_FALSE(outcome.backup.has_value());
    EXPECT_EQ(contents(),
        R"({"mic_gain": 2.5, "obs_port": "8899", "ai_notice_shown": true, "audio_in_device": 3, )"
        R"("audio_out_device": null})");
    EXPECT_EQ(mode(), 0600u);
}

// A damaged file holds the operator's other settings: it is kept next to the
// new one (the newest damaged file wins), never lost.
TEST_F(SettingsFileTest, MergeWriteKeepsAnUnusableFileAsABackupFirst)
{
    const QString backup = file.backup_path();
    EXPECT_EQ(backup, file.path() + QStringLiteral(".bak"));
    // The second round finds the backup of the first already in place and must replace it. Nothing
    // is salvaged from the damaged bytes: the new file holds only the keys passed in.
    for (const QByteArray& bytes : {QByteArray("{broken"), QByteArray(R"(["mic_gain", 2.5])")}) {
        put(bytes);
        const auto outcome = file.merge_write(Json{{"pp_enabled", false}});
        EXPECT_FALSE(outcome.failure.has_value());
        EXPECT_EQ(outcome.backup, backup);
        EXPECT_EQ(contents(), R"({"pp_enabled": false})");
        QFile kept(backup);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
    }
    // A readable file is merged; the old backup stays as it was.
    EXPECT_FALSE(file.merge_write(Json{{"obs_enabled", true}}).backup.has_value());
    EXPECT_EQ(contents(), R"({"pp_enabled": false, "obs_enabled": true})");
    EXPECT_TRUE(QFile::exists(backup));
}

TEST_F(SettingsFileTest, MergeWriteLeavesADamagedFileItCannotKeep)
{
    put("{broken");
    // A folder in the backup's place: the rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(file.backup_path() + QStringLiteral("/inside")));
    // Setting the damaged file aside has to come before writing. Since that step fails here, the
    // write must stop, or the only copy of the old bytes would be gone.
    const auto outcome = file.merge_write(Json{{"pp_enabled", false}});
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.failure->contains(file.backup_path()));
    EXPECT_EQ(contents(), QByteArray("{broken"));
}

TEST_F(SettingsFileTest, FailedWritesReportTheReason)
{
    // The parent folder does not exist and is not created by a write. merge_write gives the reason
    // as text, save_key only false.
    const SettingsFile nowhere(home.file(QStringLiteral("missing-folder/settings.json")));
    const auto error = nowhere.merge_write(Json{{"pp_enabled", true}}).failure;
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    EXPECT_FALSE(nowhere.save_key("mic_gain", 1.0));
}

} // namespace

// Key saves are written off the UI thread in the order given, merged with
// what the dialog writes meanwhile; none is lost to the writer's end.
TEST_F(SettingsFileTest, WriterSavesKeysInOrderBesideTheDialogsWritesAndFinishesAtItsEnd)
{
    put(R"({"keep": "me"})");
    {
        SettingsWriter writer(file);
        // The queued values run from 0.0 to 4.9, so finding 4.9 at the end shows that no earlier
        // value was written after the last.
        for (int i = 0; i < 50; ++i)
            writer.save_key("mic_gain", Json(i / 10.0));
        writer.save_key("target_language", Json("Swedish"));
        // The dialog's write of other keys, on this thread, while keys are saved.
        EXPECT_FALSE(file.merge_write(Json{{"obs_port", 8899}}).failure);
        // Waits for the queued saves; without it the load below could miss some of them.
        ASSERT_TRUE(writer.flush());
        // Which came first of the two threads decides the members' order only.
        const Json saved = file.load();
        EXPECT_EQ(saved.size(), 4U) << saved.dump();
        const Json expected = Json::parse(
            R"({"keep": "me", "mic_gain": 4.9, "target_language": "Swedish", "obs_port": 8899})");
        // A missing key yields null here, so it shows up as a mismatch under its own name.
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(saved.value(key, Json()), value) << key;
        // Deliberately not flushed: the writer is destroyed at the closing brace, and the load
        // after it finds the key only if the destructor finishes the queue.
        writer.save_key("audio_out_enabled", Json(true));
    }
    EXPECT_EQ(file.load()["audio_out_enabled"], Json(true));
}

// A change the file cannot take (it is damaged) is said as a standing note,
// once; the next change that is saved clears it.
TEST_F(SettingsFileTest, WriterSaysAChangeThatCouldNotBeSavedUntilOneIs)
{
    // Declared before the writer, which is given its address, so the queue is destroyed after it.
    UiQueue notes;
    // Empties the queue and keeps only the texts of notes, so each call returns what arrived since
    // the one before.
    const auto said = [&notes] {
        QStringList texts;
        while (auto message = notes.try_pop())
            if (const auto* note = std::get_if<ui_message::Note>(&*message))
                texts << note->text;
        return texts;
    };
    put("{broken");
    SettingsWriter writer(file, &notes);
    writer.save_key("mic_gain", Json(1.5));
    writer.save_key("mic_gain", Json(1.6));
    // True even though neither change reached the file: the result does not tell whether the saves
    // succeeded. The two failed changes together leave a single note.
    ASSERT_TRUE(writer.flush());
    const QStringList failed = said();
    ASSERT_EQ(failed.size(), 1) << failed.join(u'|').toStdString();
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral("🟡 A change was not saved: ")))
        << failed[0].toStdString();
    put("{}");
    writer.save_key("mic_gain", Json(1.7));
    ASSERT_TRUE(writer.flush());
    // Exactly one further note is expected, with a blank text; an empty list would mean that
    // nothing was sent to clear the earlier one.
    EXPECT_EQ(said(), QStringList{QString()});
    EXPECT_EQ(file.load()["mic_gain"], Json(1.7));
}
