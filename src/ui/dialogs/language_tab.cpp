#include "ui/dialogs/language_tab.h"

#include "secrets/secret_store.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/secret_entry.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialogs {
namespace {

QPlainTextEdit* text_box(QWidget* parent, int lines)
{
    auto* box = new QPlainTextEdit(parent);
    box->setFont(QFont(QStringLiteral("Helvetica"), 11));
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WordWrap);
    const int frame = 2 * box->frameWidth() + 2 * static_cast<int>(box->document()->documentMargin());
    box->setMinimumHeight(box->fontMetrics().lineSpacing() * lines + frame);
    return box;
}

} // namespace

LanguageTab::LanguageTab(const SettingsDialogInputs& inputs, QWidget* parent)
    : QWidget(parent)
{
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(PADX, 0, PADX, 0);
    tab->setSpacing(0);
    const Json& config = inputs.config;

    source_language = new QComboBox(this);
    source_language->addItem(AUTO_DETECT);
    source_language->addItems(inputs.languages);
    QStringList sources = inputs.languages;
    sources.prepend(AUTO_DETECT);
    source_language->setCurrentText(pick_choice(sources, settings::source_language(config), AUTO_DETECT));
    add_field(tab, QStringLiteral("Translate from:"), source_language);

    target_language = new QComboBox(this);
    target_language->addItems(inputs.languages);
    // A name that is not in the list selects the first entry.
    target_language->setCurrentText(
        pick_choice(inputs.languages, settings::target_language(config), QString()));
    add_field(tab, QStringLiteral("Translate to:"), target_language);

    tab->addSpacing(12);
    profanity_filter = new QCheckBox(QStringLiteral("Hide profanity in captions (recommended)"), this);
    profanity_filter->setChecked(settings::profanity_filter(config));
    tab->addWidget(profanity_filter);

    tab->addSpacing(10);
    auto* words_row = new QHBoxLayout;
    words_row->addWidget(new QLabel(QStringLiteral("Your own blocked words (one per line):"), this));
    words_row->addStretch(1);
    open_file = new QPushButton(QStringLiteral("Open file…"), this);
    words_row->addWidget(open_file);
    tab->addLayout(words_row);
    tab->addSpacing(2);
    blocked_words = text_box(this, 2);
    blocked_words->setMaximumHeight(blocked_words->minimumHeight());
    tab->addWidget(blocked_words);
    tab->addSpacing(2);
    add_hint(tab,
        QStringLiteral("Applied on top of the built-in per-language filter. \"Open file…\" edits the list in "
                       "your text editor."));

    tab->addSpacing(12);
    api_key = new SecretEntry(QStringLiteral("Gemini API key:"), secrets::GEMINI_API_KEY,
        QStringLiteral("Set the GEMINI_API_KEY environment variable instead."), this);
    tab->addWidget(api_key);
    add_hint(tab,
        QStringLiteral("Kept in the system keychain, never in the settings file. Leave it empty to keep the "
                       "stored key."));

    tab->addSpacing(12);
    tab->addWidget(new QLabel(QStringLiteral("Instructions to the AI (context, tone, rules):"), this));
    tab->addSpacing(2);
    rules = text_box(this, 8);
    rules->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rules->setPlainText(settings::rules(config));
    tab->addWidget(rules, 1);
    tab->addSpacing(14);
}

void LanguageTab::fill(SettingsForm& form) const
{
    form.source_language = source_language->currentText();
    form.target_language = target_language->currentText();
    form.profanity_filter = profanity_filter->isChecked();
    form.rules = rules->toPlainText();
}

} // namespace dialogs
