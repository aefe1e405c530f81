// libFuzzer target for the glossary file and its replacements. The input is
// the file's bytes, then a NUL, then a caption text. Checks that every entry
// read is trimmed and whole and every skipped line counted once, in order;
// and that the text fed in pieces (cut after spaces, as the service's pieces
// are passed on), each holding back what may begin an entry, comes out
// exactly as the whole text does at once.
#include "captions/blocklist_file.h"
#include "captions/glossary.h"
#include "captions/unicode_text.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QStringList languages
        = {QStringLiteral("English"), QStringLiteral("Spanish"), QStringLiteral("Ukrainian")};
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const std::optional<QString> file = captions::decode_blocklist_text(nul < 0 ? input : input.first(nul));
    if (!file)
        return 0;
    const QString text = nul < 0 ? QString() : QString::fromUtf8(input.sliced(nul + 1));

    const captions::GlossaryText parsed = captions::parse_glossary(*file, languages);
    for (const captions::GlossaryEntry& entry : parsed.entries) {
        CHECK(entry.language == QStringLiteral("*") || languages.contains(entry.language));
        for (const QString* side : {&entry.from, &entry.to}) {
            CHECK(!side->isEmpty());
            CHECK(captions::trimmed(*side) == *side);
            for (const QChar c : *side)
                CHECK(!captions::is_line_boundary(c));
        }
    }
    for (std::size_t i = 1; i < parsed.skipped_lines.size(); ++i)
        CHECK(parsed.skipped_lines[i - 1] < parsed.skipped_lines[i]);

    const auto glossary = captions::make_glossary(parsed, QStringLiteral("Spanish"));
    if (!glossary)
        return 0;
    const captions::Glossary::Applied whole = glossary->apply(text, true);
    CHECK(whole.held.isEmpty());

    QString streamed;
    QString held;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u' ')
            continue;
        const qsizetype end = std::min(i + 1, text.size());
        const bool last = end == text.size();
        captions::Glossary::Applied piece = glossary->apply(held + text.sliced(begin, end - begin), last);
        CHECK(!last || piece.held.isEmpty());
        streamed += piece.text;
        held = piece.held;
        begin = end;
        if (last)
            break;
    }
    CHECK(streamed == whole.text);
    return 0;
}
