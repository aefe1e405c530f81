#include "session/language_table.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>

#include <algorithm>

// Captions in every language of the table render with the caption area's font
// and the fallbacks the system's font configuration gives it, with no
// character left without a glyph (an empty box on screen). The font packages
// that make this true are the Debian package's dependencies and are installed
// by scripts/bootstrap.
namespace {

struct Sample {
    QString language;
    QString text;
};

// tests/support/language_samples.tsv: "<language>\t<phrase>" lines; # starts a comment.
std::vector<Sample> samples()
{
    QFile file(qEnvironmentVariable("DZ_SOURCE_DIR") + QStringLiteral("/tests/support/language_samples.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<Sample> result;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        const auto fields = line.split(u'\t');
        result.push_back({fields.value(0), fields.value(1)});
    }
    return result;
}

// The fonts Qt lays the text out with: the caption font and the fallbacks
// it picked per character. A character no installed font has goes to a
// stand-in that draws boxes and has no character map; it is left out.
std::vector<QRawFont> fonts_for(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<QRawFont> fonts;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        if (raw.isValid() && !raw.fontTable("cmap").isEmpty())
            fonts.push_back(raw);
    }
    return fonts;
}

// "U+0E22 ย" for each character none of the fonts has a glyph for.
QStringList missing_characters(const QString& text, const std::vector<QRawFont>& fonts)
{
    QStringList missing;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            continue;
        if (std::none_of(
                fonts.begin(), fonts.end(), [c](const QRawFont& f) { return f.supportsCharacter(c); }))
            missing << QStringLiteral("U+%1 %2")
                           .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                           .arg(QString::fromUcs4(&c, 1));
    }
    return missing;
}

TEST(CaptionGlyphs, ASampleForEveryLanguageOfTheTable)
{
    QStringList names;
    for (const Sample& s : samples()) {
        names << s.language;
        EXPECT_FALSE(s.text.trimmed().isEmpty()) << s.language.toStdString();
    }
    EXPECT_EQ(names, LANGUAGES);
}

TEST(CaptionGlyphs, EveryLanguageRendersWithoutMissingGlyphs)
{
    MainWindow::Initial initial;
    initial.languages = LANGUAGES;
    initial.language = LANGUAGES.front();
    const MainWindow window(initial);
    // The caption screen uses the same family, bold, at other sizes; which
    // characters have glyphs does not depend on the size.
    const QFont font = window.widgets().text_display->font();

    QStringList failures;
    QSet<QString> families;
    for (const Sample& s : samples()) {
        const auto fonts = fonts_for(s.text, font);
        for (const QRawFont& f : fonts)
            families << f.familyName();
        if (const QStringList missing = missing_characters(s.text, fonts); !missing.isEmpty())
            failures << s.language + QStringLiteral(": ") + missing.join(u' ');
    }
    EXPECT_TRUE(failures.isEmpty()) << "no glyph with " << font.family().toStdString()
                                    << " and its fallbacks (install fonts-noto-core and fonts-noto-cjk):\n"
                                    << failures.join(u'\n').toStdString();
    RecordProperty("font_families", QStringList(families.begin(), families.end()).join(u',').toStdString());
}

} // namespace
