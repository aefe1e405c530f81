#pragma once

#include "settings/settings_keys.h"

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
    int silence_duration_ms = settings::VAD_SILENCE_MS.rule.fallback;
    QString system_instruction;
    // Absent for a target outside the language table.
    std::optional<QString> speech_language_code;
};

inline const QString MODEL_ID = QStringLiteral("gemini-3.5-live-translate-preview");

// From this silence on the end of speech is detected with low sensitivity.
inline constexpr int LOW_SENSITIVITY_FROM_MS = 500;

// The run's configuration from its languages and the settings. Pure; any thread.
SessionConfig build_session_config(
    const QString& source_language, const QString& target_language, const Config& config);
