// libFuzzer target for the user blocklist file; the input is the whole file.
// Checks that every entry is non-empty, trimmed, lower-case, on one line, not
// a comment and unique; that the filter's reader and the settings dialog's
// reader agree on whether the file is UTF-8; that the dialog's save of the
// text it read gives the same entries; that the filter built from the file
// always has a pattern (the built-in words still apply); and that each entry
// that begins and ends with a letter or digit is starred out when it stands
// as a word of its own.
#include "captions/blocklist_file.h"
#include "captions/caption_constants.h"
#include "captions/censor.h"
#include "captions/unicode_text.h"
#include "fuzz_check.h"
#include "settings_editor/blocklist_text.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Paths {
    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("blocklist.txt"));
    QString saved = dir.filePath(QStringLiteral("saved.txt"));
};

const Paths& paths()
{
    static const Paths* p = new Paths;
    return *p;
}

// A word character on both sides of a word boundary, by the regular
// expression engine's rule as well as Qt's: letters and digits of the
// long-established scripts only, where both agree.
bool plainly_word(QChar c)
{
    return c.unicode() < 0x0530 && c.isLetterOrNumber();
}

void check_entry(const QString& entry)
{
    CHECK(!entry.isEmpty());
    CHECK(!entry.startsWith(u'#'));
    CHECK(captions::trimmed(entry) == entry);
    CHECK(entry.toLower() == entry);
    for (const QChar c : entry)
        CHECK(!captions::is_line_boundary(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Paths& p = paths();
    {
        QFile file(p.input);
        CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == qint64(size));
    }

    const QStringList entries = captions::read_blocklist_file(p.input);
    for (const QString& entry : entries)
        check_entry(entry);
    CHECK(QSet<QString>(entries.cbegin(), entries.cend()).size() == entries.size());

    // The settings dialog shows the whole file, and saves it back as it is.
    const settings_editor::BlocklistDisk disk = settings_editor::read_blocklist_text(p.input);
    if (!entries.isEmpty()) {
        CHECK(!disk.text.isEmpty());
        const QString lower = disk.text.toLower();
        for (const QString& entry : entries)
            CHECK(lower.contains(entry));
    }
    QFile::remove(p.saved);
    CHECK(settings_editor::write_blocklist_text(p.saved, disk.text).has_value());
    CHECK(captions::read_blocklist_file(p.saved) == entries);

    Censor censor(p.input);
    censor.build_censor(QStringLiteral("English"), true);
    CHECK(censor.filter() != nullptr);
    // Far below any size limit of the pattern, every entry is in it.
    if (size > 2048)
        return 0;
    for (const QString& entry : entries) {
        const QString line = QLatin1Char(' ') + entry + QLatin1Char(' ');
        const QString out = censor.censor(line);
        CHECK(captions::code_point_count(out) == captions::code_point_count(line));
        if (plainly_word(entry.front()) && plainly_word(entry.back())) {
            const QString stars(captions::code_point_count(entry), QChar(captions::CENSOR_STAR));
            CHECK(out == QLatin1Char(' ') + stars + QLatin1Char(' '));
        }
    }
    return 0;
}
