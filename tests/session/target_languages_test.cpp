/*
 * Feeds JSON values of one settings key through target_languages and compares the language list
 * and the note that come back. The primary language is an argument, not a setting, and stands
 * first in the list; accepted extras follow in stored order. Entries the function rejects appear
 * in the note, each with its reason.
 */
#include "session/target_languages.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* stored; // the settings file's value of the key, as JSON
    const char* names; // the run's languages, joined by ","
    std::string note;
};

TEST(TargetLanguages, HandEditedValuesAreReadOrIgnoredWithANote)
{
    // Rejected entries share one prefix and are joined by commas. With six extras stored, the
    // first four are kept and the fifth and sixth are named as too many.
    const std::string ignored = "Ignored in extra_target_languages: ";
    const Case cases[] = {
        {"null", "English", ""},
        {R"(["Spanish", "Ukrainian"])", "English,Spanish,Ukrainian", ""},
        // Any case and blanks find the table's name; the primary and repeats go quietly.
        {R"([" spanish ", "English", "Spanish", "SPANISH"])", "English,Spanish", ""},
        {R"(["Klingon", "Spanish"])", "English,Spanish", ignored + "Klingon (unknown)"},
        {R"(["Spanish", 7, null, ["German"]])", "English,Spanish",
            ignored
                + R"(7 (not a list of names), null (not a list of names), ["German"] (not a list of names))"},
        {R"("Spanish")", "English", ignored + R"("Spanish" (not a list of names))"},
        {R"({"Spanish": true})", "English", ignored + R"({"Spanish":true} (not a list of names))"},
        {R"(["Spanish", "German", "French", "Italian", "Ukrainian", "Polish"])",
            "English,Spanish,German,French,Italian",
            ignored + "Ukrainian (more than 4), Polish (more than 4)"},
        // A repeat does not use up a place.
        {R"(["Spanish", "spanish", "German", "French", "Italian"])", "English,Spanish,German,French,Italian",
            ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json settings = {{"extra_target_languages", Json::parse(c.stored)}};
        const TargetLanguages got = target_languages(QStringLiteral("English"), settings);
        EXPECT_EQ(got.names.join(u','), QString::fromUtf8(c.names));
        EXPECT_EQ(got.note.toStdString(), c.note);
    }
    // An absent key gives the same list as a stored null.
    EXPECT_EQ(target_languages(QStringLiteral("English"), Json::object()).names,
        QStringList{QStringLiteral("English")});
}

TEST(TargetLanguages, AnOverlongValueIsShownCutShort)
{
    const Json settings = {{"extra_target_languages", std::string(500, 'x')}};
    const TargetLanguages got = target_languages(QStringLiteral("English"), settings);
    // The limit covers the whole note. The prefix takes 35 characters and the reason for a value
    // that is not a list takes 22, so at most 62 of the 500 can be shown.
    EXPECT_LT(got.note.size(), 120);
}

} // namespace
