#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <unordered_map>
#include <vector>

// The glossary ~/.devidaz-azod-glossary.txt: corrections of what the service
// writes wrong the same way every time (a speaker's name, a set phrase).
// UTF-8, one entry per line:
//
//     Spanish: Santa Cena => Santa Cena de la Iglesia
//     *: devidaz => Devidaz
//
// the language (a name of the language table, or "*" for every language),
// the text as the service writes it, and the text to show instead. Blank
// lines and lines beginning with "#" are skipped.
namespace captions {

// The file in the user's home directory, resolved at each call.
QString GLOSSARY_FILE();

struct GlossaryEntry {
    QString language; // a name from the table as the table spells it, or "*"
    QString from;
    QString to;
};

struct GlossaryText {
    std::vector<GlossaryEntry> entries; // in file order
    std::vector<int> skipped_lines; // 1-based numbers of the lines that are not entries
};

// The entries of the file's text. `languages` are the names a line may give
// (matched in any case). A line without "language:" before "=>", with a
// language not among them, or with nothing on either side of "=>", is
// skipped and its number kept.
GlossaryText parse_glossary(QStringView text, const QStringList& languages);

// What the status line says of skipped lines: "Glossary: 2 lines skipped
// (line 4, 9)"; empty when none was skipped.
QString glossary_skipped_note(const std::vector<int>& skipped_lines);

// The entries of one language (its own and those for "*"; its own win over
// "*", and a later line over an earlier one with the same text), compiled.
// Matched as whole words, case ignored, the longest entry first at the
// leftmost place, in one pass: a replacement is never looked at again.
// Immutable; any thread.
class Glossary {
public:
    struct Applied {
        QString text; // with the replacements
        QString held; // the end of the input that may begin an entry the next piece completes
    };

    // `text` with its entries replaced. Unless `final`, an end of `text` that
    // is the beginning of a longer entry ("Santa " of "Santa Cena") is not
    // decided yet: it is returned in `held`, as written, to be put before
    // the next piece.
    Applied apply(const QString& text, bool final) const;

    std::size_t size() const { return size_; }

private:
    friend std::shared_ptr<const Glossary> make_glossary(const GlossaryText& text, const QString& language);

    struct Compiled {
        std::vector<char32_t> folded; // case-folded code points
        QString to;
        bool word_start; // begins with a word character: must begin a word
        bool word_end; // ends with one: must end a word
    };
    // By the first folded code point; each list longest first.
    std::unordered_map<char32_t, std::vector<Compiled>> by_first_;
    std::size_t size_ = 0;
};

// Null when `language` has no entries.
std::shared_ptr<const Glossary> make_glossary(const GlossaryText& text, const QString& language);

} // namespace captions
