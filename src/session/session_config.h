#pragma once

#include "settings/config.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class EndSensitivity { Low, High };

// The configuration every connection of a run is opened with.
struct SessionConfig {
    QStringList response_modalities{QStringLiteral("AUDIO")};
    QString target_language_code;
    bool input_audio_transcription = true;
    bool output_audio_transcription = true;
    EndSensitivity end_of_speech_sensitivity = EndSensitivity::Low;
    int silence_duration_ms = 800;
    QString system_instruction;
    // Absent for a target outside the language table.
    std::optional<QString> speech_language_code;
};

inline const QString MODEL_ID = QStringLiteral("gemini-3.5-live-translate-preview");

// The instructions to the AI when the settings key "rules" is absent or empty.
extern const QString DEFAULT_RULES;

inline constexpr int DEFAULT_SILENCE_MS = 800;
inline constexpr int MIN_SILENCE_MS = 200;
inline constexpr int MAX_SILENCE_MS = 5000;
// From this silence on the end of speech is detected with low sensitivity.
inline constexpr int LOW_SENSITIVITY_FROM_MS = 500;

// The settings value "vad_silence_ms" as a silence duration: a number is cut
// toward zero, a text must spell a whole number (blanks around it allowed);
// anything else gives 800. The result is clamped to 200..5000. Pure.
int silence_duration_ms(const std::optional<Json>& value);

// The run's configuration from its languages and the settings. Pure; any thread.
SessionConfig build_session_config(
    const QString& source_language, const QString& target_language, const Config& config);
