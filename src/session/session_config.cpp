/*
 * Derives one SessionConfig from the language names and settings; fields not set here keep the
 * struct's defaults.
 */
#include "session/session_config.h"

#include "session/language_table.h"

SessionConfig build_session_config(
    const QString& source_language, const QString& target_language, const Config& config)
{
    SessionConfig result;
    // A target missing from the table falls back to "is".
    result.target_language_code = LANGUAGE_CODES.value(target_language, QStringLiteral("is"));

    QString rules = settings::rules(config);
    // With a named source, a sentence stating both languages goes before the configured rules.
    if (!source_language.isEmpty() && source_language != AUTO_DETECT) {
        rules = QStringLiteral("The speaker is speaking %1. Translate their %1 speech to %2. ")
                    .arg(source_language, target_language)
            + rules;
    }
    result.system_instruction = rules;

    if (const auto it = SPEECH_CODES.find(target_language); it != SPEECH_CODES.end())
        result.speech_language_code = *it;

    result.silence_duration_ms = settings::vad_silence_ms(config);
    // 500 ms gives Low, 499 ms High.
    result.end_of_speech_sensitivity
        = result.silence_duration_ms >= LOW_SENSITIVITY_FROM_MS ? EndSensitivity::Low : EndSensitivity::High;
    return result;
}
