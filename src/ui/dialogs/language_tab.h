#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace settings_editor {
struct SettingsForm;
} // namespace settings_editor

namespace dialogs {

class LanguagePicker;
class SecretEntry;
struct SettingsDialogInputs;

// Tab "Language & AI": languages, profanity filter, the user's blocked
// words, the instructions to the AI and the Gemini API key. UI thread.
class LanguageTab : public QWidget {
    Q_OBJECT
public:
    LanguageTab(const SettingsDialogInputs& inputs, QWidget* parent);

    void fill(settings_editor::SettingsForm& form) const;
    QStringList checked_extra_languages() const;

    QComboBox* source_language = nullptr;
    QComboBox* target_language = nullptr;
    // "Also translate into:" the primary is not offered.
    LanguagePicker* extra_languages = nullptr;
    QLabel* extra_cost = nullptr;
    QCheckBox* profanity_filter = nullptr;
    QPushButton* open_file = nullptr;
    QPushButton* open_glossary = nullptr;
    QPlainTextEdit* blocked_words = nullptr;
    QPlainTextEdit* rules = nullptr;
    SecretEntry* api_key = nullptr;

private:
    // The cost line counts the live sessions.
    void update_extra_cost();
};

} // namespace dialogs
