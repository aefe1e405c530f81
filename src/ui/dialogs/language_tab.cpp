/*
 * Builds the language and AI settings page from the saved config and copies the user's choices
 * into a settings form on request. The constructor sets each widget to its saved value, and fill
 * later reads the widgets, not the config. The primary language and the extra ones are tied by
 * signals: a new primary is excluded from the picker, the picker reports a change, and the cost
 * line is counted again. The blocked words and the API key have widgets here but are not part of
 * what fill copies.
 */
#include "ui/dialogs/language_tab.h"

#include "secrets/secret_store.h"
#include "session/target_languages.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/language_picker.h"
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

// Makes a wrapping text box at least `lines` text lines high. The frame and the document margin
// are counted twice, for top and bottom: with a line spacing of 14, 2 lines, a frame of 1 and a
// margin of 4, the minimum is 28 + 2 + 8 = 38 pixels.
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
    // Holds the same entries in the same order as the box, so that automatic detection counts as a
    // valid choice in the lookup too.
    QStringList sources = inputs.languages;
    sources.prepend(AUTO_DETECT);
    source_language->setCurrentText(
        settings_editor::pick_choice(sources, settings::source_language(config), AUTO_DETECT));
    add_field(tab, QStringLiteral("Translate from:"), source_language);

    // Adding items to an empty box makes the first one current, and setCurrentText on a box that
    // is not editable ignores a text it does not hold. Together these give the fallback to the
    // first entry.
    target_language = new QComboBox(this);
    target_language->addItems(inputs.languages);
    // A name that is not in the list selects the first entry.
    target_language->setCurrentText(
        settings_editor::pick_choice(inputs.languages, settings::target_language(config), QString()));
    add_field(tab, QStringLiteral("Translate to:"), target_language);

    tab->addSpacing(8);
    tab->addWidget(new QLabel(QStringLiteral("Also translate into:"), this));
    tab->addSpacing(2);
    extra_languages = new LanguagePicker(inputs.languages, MAX_EXTRA_LANGUAGES, this);
    // The primary has to be excluded before the saved extras are set, because set_chosen filters
    // against it. mid(1) skips the first name of the list: from Spanish, French, German the picker
    // gets French and German.
    extra_languages->set_excluded(target_language->currentText());
    extra_languages->set_chosen(target_languages(target_language->currentText(), config).names.mid(1));
    tab->addWidget(extra_languages);
    extra_cost = add_hint(tab, QString());
    // Connected only now because update_extra_cost writes to extra_cost, which is still null while
    // the picker is being filled above. The signals sent until then are missed, hence the direct
    // call below.
    connect(extra_languages, &LanguagePicker::changed, this, &LanguageTab::update_extra_cost);
    connect(target_language, &QComboBox::currentTextChanged, extra_languages, &LanguagePicker::set_excluded);
    update_extra_cost();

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
    // Equal minimum and maximum heights fix this box at two lines, so the spare height of the tab
    // goes to the instructions box, which is added with a stretch of 1.
    blocked_words->setMaximumHeight(blocked_words->minimumHeight());
    tab->addWidget(blocked_words);
    tab->addSpacing(2);
    add_hint(tab,
        QStringLiteral("Applied on top of the built-in per-language filter. \"Open file…\" edits the list in "
                       "your text editor."));

    tab->addSpacing(10);
    auto* glossary_row = new QHBoxLayout;
    glossary_row->addWidget(new QLabel(QStringLiteral("Glossary (names and set phrases to correct):"), this));
    glossary_row->addStretch(1);
    open_glossary = new QPushButton(QStringLiteral("Open file…"), this);
    glossary_row->addWidget(open_glossary);
    tab->addLayout(glossary_row);
    add_hint(tab,
        QStringLiteral("One correction per line, e.g. \"Spanish: Santa Cena => Santa Cena de la Iglesia\" "
                       "(\"*\" for every language). Saved changes apply at once, during a run too."));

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

QStringList LanguageTab::checked_extra_languages() const
{
    return extra_languages->chosen();
}

// Counts one session for the primary plus one for each extra language: two extras give "3
// languages = 3 live sessions", none gives "1 language = 1 live session". The first arg call fills
// both places of %1, so the calls must keep the order of the markers.
void LanguageTab::update_extra_cost()
{
    const int sessions = 1 + int(checked_extra_languages().size());
    extra_cost->setText(
        QStringLiteral("Each language is its own live session, billed by the service: %1 %2 = %1 live %3. "
                       "Up to %4 besides \"Translate to\". Spoken translation and the hosted online overlay "
                       "use \"Translate to\" only.")
            .arg(sessions)
            .arg(sessions == 1 ? QStringLiteral("language") : QStringLiteral("languages"))
            .arg(sessions == 1 ? QStringLiteral("session") : QStringLiteral("sessions"))
            .arg(MAX_EXTRA_LANGUAGES));
}

// Overwrites just these five fields and leaves the rest of the form as it was. The texts are
// passed on as shown, so the source may be the AUTO_DETECT entry, and the extra languages keep the
// order of their chips.
void LanguageTab::fill(settings_editor::SettingsForm& form) const
{
    form.extra_target_languages = checked_extra_languages();
    form.source_language = source_language->currentText();
    form.target_language = target_language->currentText();
    form.profanity_filter = profanity_filter->isChecked();
    form.rules = rules->toPlainText();
}

} // namespace dialogs
