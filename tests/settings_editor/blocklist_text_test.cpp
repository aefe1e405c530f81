/*
 * Checks the text of a blocklist as an edit box sees it: how it is written and read back, which
 * files are not shown, and whether box or file wins when they differ. The file tests put real
 * files in a TempHome. The BlocklistSync tests use made-up texts and times: settled() sets the
 * common starting point, box_edited() records when the box changed, and decide() then weighs the
 * file against the box.
 */
#include "settings_editor/blocklist_text.h"

#include "captions/blocklist_file.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace settings_editor {
namespace {

TEST(BlocklistText, WritesTrimmedTextWithOneLineEndAndReadsItBack)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("list.txt"));
    ASSERT_TRUE(write_blocklist_text(path, QStringLiteral("\n  # mine\nDamn  \n\n")));
    // The bytes on disk are checked apart from the read-back text, since a reader that tidied its
    // input could hide a mistake in the writer. Only the outer blanks go; the line break between
    // the two entries stays.
    EXPECT_EQ(home.read(QStringLiteral("list.txt")), QByteArray("# mine\nDamn\n"));
    EXPECT_EQ(read_blocklist_text(path).text, QStringLiteral("# mine\nDamn\n"));
    // Blank text leaves an empty file, without the single line end that other text gets.
    ASSERT_TRUE(write_blocklist_text(path, QStringLiteral(" \n ")));
    EXPECT_EQ(home.read(QStringLiteral("list.txt")), QByteArray());
    // Not UTF-8, or cut inside the last character: the filter ignores such a
    // file, so the box does not show it either.
    for (const QByteArray& bad : {QByteArray("ok\n\xff\xfe"), QByteArray("heck\n\xc3")}) {
        home.write(QStringLiteral("bad.txt"), bad);
        // The first line of each file is valid, yet the whole text is dropped, not just the bad
        // end.
        EXPECT_EQ(read_blocklist_text(home.file(QStringLiteral("bad.txt"))).text, QString());
    }
    // An invalid time is how a missing file is recognised.
    EXPECT_FALSE(read_blocklist_text(home.file(QStringLiteral("missing.txt"))).modified.isValid());
    EXPECT_FALSE(
        write_blocklist_text(home.file(QStringLiteral("no/such/dir/list.txt")), QStringLiteral("x")));
}

// A file past the cap is neither compiled nor shown; one at the cap is both.
TEST(BlocklistText, AFileLargerThanTheCapIsIgnoredByTheFilterAndTheBox)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("list.txt"));
    // Exactly the cap in size: the six bytes put in replace six spaces. The "#" turns all the
    // remaining padding into one comment line, so "heck" is the only entry.
    QByteArray bytes(captions::MAX_BLOCKLIST_BYTES, ' ');
    bytes.replace(0, 6, "heck\n#");
    home.write(QStringLiteral("list.txt"), bytes);
    EXPECT_EQ(captions::read_blocklist_file(path), QStringList{QStringLiteral("heck")});
    EXPECT_FALSE(read_blocklist_text(path).unusable);

    // One byte more crosses the cap.
    home.write(QStringLiteral("list.txt"), bytes + ' ');
    EXPECT_EQ(captions::read_blocklist_file(path), QStringList{});
    const BlocklistDisk disk = read_blocklist_text(path);
    EXPECT_TRUE(disk.unusable);
    // The file exists, so it keeps its time; unusable is what marks it as too large.
    EXPECT_TRUE(disk.modified.isValid());
}

TEST(BlocklistSync, TheSideThatChangedWinsAndTheNewerWinsWhenBoth)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    using Action = BlocklistSync::Action;
    struct Case {
        const char* what;
        QString disk;
        QDateTime disk_time;
        QString box;
        // Empty when the box was not edited after settled().
        std::optional<QDateTime> edit_time;
        Action expected;
    };
    const Case cases[] = {
        {"nothing changed", QStringLiteral("a\n"), t0, QStringLiteral("a\n"), std::nullopt, Action::keep_box},
        {"only the box changed", QStringLiteral("a\n"), t0, QStringLiteral("a\nb"), t0.addSecs(5),
            Action::keep_box},
        {"only the file changed", QStringLiteral("a\nc\n"), t0.addSecs(9), QStringLiteral("a\n"),
            std::nullopt, Action::refresh_box},
        {"both, file newer", QStringLiteral("a\nc\n"), t0.addSecs(9), QStringLiteral("a\nb"), t0.addSecs(5),
            Action::refresh_box},
        {"both, box newer", QStringLiteral("a\nc\n"), t0.addSecs(3), QStringLiteral("a\nb"), t0.addSecs(5),
            Action::keep_box},
        {"file deleted", QString(), QDateTime(), QStringLiteral("a\n"), std::nullopt, Action::refresh_box},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no earlier decision or edit time carries over.
        BlocklistSync sync;
        sync.settled(QStringLiteral("a\n"), QStringLiteral("a\n"));
        if (c.edit_time)
            sync.box_edited(*c.edit_time);
        // The file differs from the settled text in the "both" cases, so the times decide: 9
        // seconds beats the edit at 5, while 3 loses to it. A deleted file has no valid time, but
        // an unedited box still follows it.
        EXPECT_EQ(sync.decide({c.disk, c.disk_time}, c.box), c.expected) << c.what;
    }
}

TEST(BlocklistSync, AKeptBoxIsNotWeighedAgainstTheSameFileChangeTwice)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    BlocklistSync sync;
    sync.settled(QStringLiteral("a\n"), QStringLiteral("a\n"));
    sync.box_edited(t0.addSecs(5));
    const BlocklistDisk disk{QStringLiteral("a\nc\n"), t0.addSecs(3)};
    EXPECT_EQ(sync.decide(disk, QStringLiteral("a\nb")), BlocklistSync::Action::keep_box);
    // Asking again with the same file must not flip the answer. The file saved at 8 seconds below
    // is a new change, later than the edit at 5, so it wins.
    EXPECT_EQ(sync.decide(disk, QStringLiteral("a\nb")), BlocklistSync::Action::keep_box);
    // A later save in the editor wins again.
    EXPECT_EQ(sync.decide({QStringLiteral("a\nd\n"), t0.addSecs(8)}, QStringLiteral("a\nb")),
        BlocklistSync::Action::refresh_box);
}

} // namespace
} // namespace settings_editor
