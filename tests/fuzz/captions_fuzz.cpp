// libFuzzer target for caption assembly and the profanity filter. The input
// is split into transcript chunks (each chunk's length taken from one byte);
// steps and turn ends fall between chunks. Checks that everything posted plus
// the held word is the input, that the held word holds no whitespace and
// that the filter keeps the length in characters.
#include "base/ui_message.h"
#include "captions/caption_state.h"
#include "captions/censor.h"
#include "captions/unicode_text.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

Censor& english_censor()
{
    static Censor* censor = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("captions_fuzz_blocklist.txt"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("son of a bitch\na$$\n");
        auto* built = new Censor(path);
        built->build_censor(QStringLiteral("English"), true);
        return built;
    }();
    return *censor;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const QString input
        = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const Censor& censor = english_censor();
    const QString filtered = censor.censor(input);
    check(captions::code_point_count(filtered) == captions::code_point_count(input));

    const Censor no_filter;
    UiQueue queue;
    double now = 0.0;
    CaptionState state(queue, no_filter, [&now] { return now; });
    std::optional<QString> last;
    qsizetype i = 0;
    int n = 0;
    while (i < input.size()) {
        const qsizetype length = std::min<qsizetype>(1 + (control + n * 7) % 20, input.size() - i);
        state.add_transcript_text(input.sliced(i, length));
        i += length;
        ++n;
        if ((control >> (n % 8)) & 1) {
            now += 1.3;
            last = state._caption_step(last, 1 + control % 90, true, {});
        }
        if (n % 5 == 0 && (control & 0x80))
            state.end_turn();
        const QString held = state.pending_word();
        for (QChar c : held)
            check(!captions::is_whitespace(c));
    }
    QString posted;
    while (std::optional<UiMessage> message = queue.try_pop())
        posted.append(std::get<ui_message::Caption>(*message).text);
    check(posted + state.pending_word() == input);
    return 0;
}
