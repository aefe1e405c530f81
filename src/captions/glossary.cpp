/*
 * Turns glossary text into entries, compiles those of one language into a lookup by first folded
 * code point, and replaces them in caption text that arrives in pieces. Parsing, compiling and
 * applying are separate steps: parse_glossary() fixes the spelling of language names that
 * make_glossary() compares exactly, and both compiling and applying use decode(), so that the two
 * sides fold and count code points alike. apply() keeps no state between calls; the undecided end
 * of a piece goes back to the caller.
 */
#include "captions/glossary.h"

#include "captions/unicode_text.h"

#include <QDir>

#include <algorithm>
#include <map>
#include <utility>

namespace captions {

namespace {

constexpr QStringView ARROW = u"=>";
// More numbers than these make the status line no clearer.
constexpr std::size_t NOTE_MAX_LINES = 10;

// A word character as the filter's patterns see one: letters, digits,
// combining marks and connector punctuation ("_").
bool is_word(char32_t c)
{
    // Apostrophes, hyphens and unpaired surrogates fall to the default, so "O'Neil" is two words
    // with a bound on either side of the apostrophe.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// The code points of `text`, case-folded, with where each begins.
struct Decoded {
    // The vectors share one index per code point. Folding maps one code point to one, so positions
    // in the folded text are also positions in the original.
    std::vector<char32_t> folded;
    std::vector<qsizetype> starts; // one more than code points: the end
    std::vector<bool> word;
};

// For "a😀b" the starts are 0, 1, 3, 4: three code points and the end. That last value lets apply()
// turn an index just past the text into an offset. A surrogate without its partner counts as a
// code point of its own.
Decoded decode(QStringView text)
{
    Decoded d;
    d.folded.reserve(std::size_t(text.size()));
    d.starts.reserve(std::size_t(text.size()) + 1);
    d.word.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        d.starts.push_back(i);
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        d.folded.push_back(QChar::toCaseFolded(c));
        d.word.push_back(is_word(c));
    }
    d.starts.push_back(text.size());
    return d;
}

// The lines of `text`: every Unicode line boundary ends one, CR LF once.
std::vector<QStringView> lines_of(QStringView text)
{
    std::vector<QStringView> lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_line_boundary(text[i]))
            continue;
        lines.push_back(text.sliced(begin, i - begin));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    if (begin < text.size())
        lines.push_back(text.sliced(begin));
    return lines;
}

} // namespace

QString GLOSSARY_FILE()
{
    return QDir::home().filePath(QStringLiteral(".devidaz-azod-glossary.txt"));
}

GlossaryText parse_glossary(QStringView text, const QStringList& languages)
{
    GlossaryText parsed;
    const std::vector<QStringView> lines = lines_of(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const QString line = trimmed(lines[n]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto skip = [&] { parsed.skipped_lines.push_back(int(n) + 1); };
        const qsizetype colon = line.indexOf(u':');
        // Searching after the first colon means an "=>" before it does not count. Later colons
        // belong to the entry, and a second "=>" to the replacement: "*: a => b => c" shows "b =>
        // c" for "a".
        const qsizetype arrow = line.indexOf(ARROW, colon + 1);
        if (colon < 0 || arrow < 0) {
            skip();
            continue;
        }
        const QString language = trimmed(QStringView(line).first(colon));
        QString name;
        if (language == QStringLiteral("*")) {
            name = language;
        } else {
            for (const QString& known : languages) {
                if (known.compare(language, Qt::CaseInsensitive) == 0)
                    name = known;
            }
        }
        // In "Spanish: Santa Cena => X" the colon is at 7 and the arrow at 20, so 12 characters
        // from 8 on are trimmed to "Santa Cena". A language that matched nothing has left `name`
        // empty and is skipped below.
        GlossaryEntry entry{name, trimmed(QStringView(line).sliced(colon + 1, arrow - colon - 1)),
            trimmed(QStringView(line).sliced(arrow + ARROW.size()))};
        if (name.isEmpty() || entry.from.isEmpty() || entry.to.isEmpty()) {
            skip();
            continue;
        }
        parsed.entries.push_back(std::move(entry));
    }
    return parsed;
}

QString glossary_skipped_note(const std::vector<int>& skipped_lines)
{
    if (skipped_lines.empty())
        return {};
    QStringList numbers;
    for (std::size_t i = 0; i < std::min(skipped_lines.size(), NOTE_MAX_LINES); ++i)
        numbers.append(QString::number(skipped_lines[i]));
    // The count stays exact when the list is cut: 12 skipped lines give "12 lines", ten numbers
    // and "…".
    if (skipped_lines.size() > NOTE_MAX_LINES)
        numbers.append(QStringLiteral("…"));
    const auto count = qsizetype(skipped_lines.size());
    return QStringLiteral("Glossary: %1 %2 skipped (line %3)")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
        .arg(numbers.join(QStringLiteral(", ")));
}

std::shared_ptr<const Glossary> make_glossary(const GlossaryText& text, const QString& language)
{
    // By folded text: a language's own entry over one for "*", a later line
    // over an earlier one.
    std::map<std::vector<char32_t>, std::pair<bool, const GlossaryEntry*>> chosen;
    for (const GlossaryEntry& entry : text.entries) {
        const bool own = entry.language == language;
        if (!own && entry.language != QStringLiteral("*"))
            continue;
        auto [it, fresh] = chosen.try_emplace(decode(entry.from).folded, own, &entry);
        // For Spanish, "*: a => 1", "Spanish: A => 2", "*: a => 3" leaves 2: the second replaces
        // the general entry, and the third cannot replace an own one.
        if (!fresh && (own || !it->second.first))
            it->second = {own, &entry};
    }
    if (chosen.empty())
        return nullptr;

    auto glossary = std::make_shared<Glossary>();
    for (const auto& [folded, pick] : chosen) {
        // The map key holds only folded text, so the word flags come from a second decode. front()
        // and back() need a non-empty `from`, which parse_glossary() ensures.
        const Decoded from = decode(pick.second->from);
        glossary->by_first_[folded.front()].push_back(
            Glossary::Compiled{folded, pick.second->to, from.word.front(), from.word.back()});
    }
    for (auto& [first, list] : glossary->by_first_) {
        std::stable_sort(
            list.begin(), list.end(), [](const Glossary::Compiled& a, const Glossary::Compiled& b) {
                return a.folded.size() > b.folded.size();
            });
    }
    glossary->size_ = chosen.size();
    return glossary;
}

Glossary::Applied Glossary::apply(const QString& text, bool final) const
{
    const Decoded d = decode(text);
    const std::size_t n = d.folded.size();
    Applied applied;
    qsizetype copied = 0; // UTF-16 offset up to which `text` is in the result
    qsizetype end = text.size(); // where a held end begins
    for (std::size_t i = 0; i < n;) {
        const bool word_start = i == 0 || !d.word[i - 1];
        // An entry beginning with a word character can only begin a word.
        const auto list = (d.word[i] && !word_start) ? by_first_.end() : by_first_.find(d.folded[i]);
        const Compiled* match = nullptr;
        bool open = false;
        if (list != by_first_.end()) {
            for (const Compiled& entry : list->second) {
                if (entry.word_start && !word_start)
                    continue;
                const std::size_t length = entry.folded.size();
                const std::size_t available = n - i;
                // Compares only as much as the text still has, so an entry cut off by the end of
                // the piece passes here and is decided next.
                if (!std::equal(entry.folded.begin(),
                        entry.folded.begin() + std::ptrdiff_t(std::min(length, available)),
                        d.folded.begin() + std::ptrdiff_t(i)))
                    continue;
                if (length > available || (length == available && entry.word_end && !final)) {
                    // The piece ends inside this entry, or right after it
                    // where the next piece may go on with the word.
                    if (!final) {
                        // With "Santa Cena" and "Santa" as entries, the piece "La Santa " gives
                        // the text "La " and holds "Santa ". The longer entry comes first in the
                        // list, so it is held for before the shorter one can match. When final,
                        // the longer one is passed over and "Santa" is replaced.
                        open = true;
                        break;
                    }
                    continue;
                }
                // Keeps "Cena" from matching the beginning of "Cenaculo".
                if (entry.word_end && i + length < n && d.word[i + length])
                    continue;
                match = &entry;
                break;
            }
        }
        if (open) {
            end = d.starts[i];
            break;
        }
        if (match == nullptr) {
            ++i;
            continue;
        }
        applied.text.append(QStringView(text).sliced(copied, d.starts[i] - copied));
        applied.text.append(match->to);
        i += match->folded.size();
        copied = d.starts[i];
    }
    applied.text.append(QStringView(text).sliced(copied, end - copied));
    applied.held = text.sliced(end);
    return applied;
}

} // namespace captions
