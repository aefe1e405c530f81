#include "session/session_config.h"

#include "session/language_table.h"

#include <algorithm>
#include <cmath>

const QString DEFAULT_RULES = QStringLiteral(
    "Context: this is a live event with an audience, such as a conference, service, lecture or "
    "broadcast. Use a clear, formal register suited to public speech, with correct terminology for the "
    "subject at hand. Never use profanity, vulgarity or crude language in the translation. If speech is "
    "unclear or ambiguous, choose the most plausible and respectful interpretation for a public event. "
    "Do not translate background noise or music into words.");

namespace {

// A text that spells a decimal whole number, blanks around it allowed. Numbers
// too large for an int saturate, since they are clamped afterwards anyway.
std::optional<long long> whole_number(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    long long n = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = std::min<long long>(n * 10 + (c - u'0'), 1'000'000'000LL);
    }
    return negative ? -n : n;
}

} // namespace

int silence_duration_ms(const std::optional<Json>& value)
{
    double ms = DEFAULT_SILENCE_MS;
    if (value && (value->is_number_integer() || value->is_number_unsigned() || value->is_number_float())) {
        ms = std::trunc(value->get<double>());
    } else if (value && value->is_string()) {
        if (const auto n = whole_number(settings::qstr(value->get_ref<const std::string&>())))
            ms = static_cast<double>(*n);
    }
    return static_cast<int>(std::clamp(ms, double{MIN_SILENCE_MS}, double{MAX_SILENCE_MS}));
}

SessionConfig build_session_config(
    const QString& source_language, const QString& target_language, const Config& config)
{
    SessionConfig result;
    result.target_language_code = LANGUAGE_CODES.value(target_language, QStringLiteral("is"));

    QString rules = settings::text(config.get("rules"), QString());
    if (rules.isEmpty())
        rules = DEFAULT_RULES;
    if (!source_language.isEmpty() && source_language != AUTO_DETECT) {
        rules = QStringLiteral("The speaker is speaking %1. Translate their %1 speech to %2. ")
                    .arg(source_language, target_language)
            + rules;
    }
    result.system_instruction = rules;

    if (const auto it = SPEECH_CODES.find(target_language); it != SPEECH_CODES.end())
        result.speech_language_code = *it;

    result.silence_duration_ms = silence_duration_ms(config.get("vad_silence_ms"));
    result.end_of_speech_sensitivity
        = result.silence_duration_ms >= LOW_SENSITIVITY_FROM_MS ? EndSensitivity::Low : EndSensitivity::High;
    return result;
}
