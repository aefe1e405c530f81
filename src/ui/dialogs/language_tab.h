#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace dialogs {

class SecretEntry;
struct SettingsDialogInputs;
struct SettingsForm;

// Tab "Language & AI": languages, profanity filter, the user's blocked
// words, the instructions to the AI and the Gemini API key. UI thread.
class LanguageTab : public QWidget {
    Q_OBJECT
public:
    LanguageTab(const SettingsDialogInputs& inputs, QWidget* parent);

    void fill(SettingsForm& form) const;

    QComboBox* source_language = nullptr;
    QComboBox* target_language = nullptr;
    QCheckBox* profanity_filter = nullptr;
    QPushButton* open_file = nullptr;
    QPlainTextEdit* blocked_words = nullptr;
    QPlainTextEdit* rules = nullptr;
    SecretEntry* api_key = nullptr;
};

} // namespace dialogs
