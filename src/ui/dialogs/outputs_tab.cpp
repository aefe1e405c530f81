#include "ui/dialogs/outputs_tab.h"

#include "base/product.h"
#include "outputs/cea608_text.h"
#include "secrets/secret_store.h"
#include "session/language_table.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/secret_entry.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace dialogs {
namespace {

const QString PRIMARY_CHOICE = QStringLiteral("Translate to (primary)");
// The caption screen's layouts as offered, and as saved.
const QStringList SCREEN_LAYOUTS = {QStringLiteral("As captions arrive"),
    QStringLiteral("2 lines, scrolling"), QStringLiteral("2 lines, blocks")};
const QStringList SCREEN_LAYOUT_KEYS
    = {QStringLiteral("arrive"), QStringLiteral("rollup"), QStringLiteral("blocks")};
// What ProPresenter is sent, as offered and as saved.
const QStringList PP_LAYOUTS = {QStringLiteral("The caption"), QStringLiteral("2 lines, scrolling")};
const QStringList PP_LAYOUT_KEYS = {QStringLiteral("caption"), QStringLiteral("lines")};
const QString OBS_CAPTIONS_NO_608 = QStringLiteral(
    "⚠ %1 has no CEA-608 characters: its stream captions would be empty. 608 carries Western-European "
    "languages.");

} // namespace
OutputsTab::OutputsTab(const SettingsDialogInputs& inputs, QWidget* parent)
    : QWidget(parent)
{
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(PADX, 0, PADX, 0);
    tab->setSpacing(0);
    const Json& config = inputs.config;

    tab->addSpacing(16);
    auto* screen_row = new QHBoxLayout;
    screen_row->setSpacing(0);
    caption_screen_layout = new QComboBox(this);
    caption_screen_layout->addItems(SCREEN_LAYOUTS);
    caption_screen_layout->setCurrentIndex(
        std::max(0, int(SCREEN_LAYOUT_KEYS.indexOf(settings::caption_screen_layout(config)))));
    caption_screen_chars = narrow_entry(this, 4, QString::number(settings::caption_screen_chars(config)));
    add_labelled(screen_row, this, QStringLiteral("Caption screen layout:"), caption_screen_layout, 12);
    add_labelled(screen_row, this, QStringLiteral("Characters per line:"), caption_screen_chars, 0);
    screen_row->addStretch(1);
    tab->addLayout(screen_row);
    const auto lines_chosen
        = [this] { caption_screen_chars->setEnabled(caption_screen_layout->currentIndex() > 0); };
    connect(caption_screen_layout, &QComboBox::currentIndexChanged, this, lines_chosen);
    lines_chosen();
    add_hint(tab,
        QStringLiteral("🖥 Screen: two lines that scroll or change as a block read more easily than a "
                       "growing caption."),
        QStringLiteral("\"2 lines, scrolling\": words join the bottom line as they come and the top line "
                       "moves up. \"2 lines, blocks\": two lines appear together and stay until read. "
                       "Both hold a reading rate of 17 characters a second and keep each line up at "
                       "least a second. Characters per line: 20 to 80 (42 is the broadcast norm)."));

    tab->addSpacing(12);
    obs_enabled = new QCheckBox(
        as_written(QStringLiteral("Caption web overlay — ProPresenter Prop & OBS (recommended)")), this);
    obs_enabled->setChecked(settings::obs_enabled(config));
    tab->addWidget(obs_enabled);
    tab->addSpacing(4 + 2);
    auto* obs_row = new QHBoxLayout;
    obs_row->setSpacing(0);
    const QString port = QString::number(settings::obs_port(config));
    obs_port = narrow_entry(this, 7, port);
    add_labelled(obs_row, this, QStringLiteral("Port:"), obs_port, 12);
    // Shows the port the dialog opened with; it does not follow the entry.
    obs_row->addWidget(new QLabel(QStringLiteral("Overlay URL: http://localhost:%1/").arg(port), this));
    obs_row->addStretch(1);
    tab->addLayout(obs_row);
    tab->addSpacing(2);
    add_hint(tab,
        QStringLiteral(
            "ProPresenter: a Web object in a Prop. OBS: a Browser Source. Test it in any browser."),
        QStringLiteral(
            "ProPresenter: create a Prop, insert a Web object (globe icon) with the URL and stretch it "
            "to cover the full slide — clearing the Prop keeps it cleared. OBS: add the URL as a "
            "Browser Source. Test in any browser; add ?text=Hello for sample text (see ? Help for "
            "styling)."));
    event_name = new QLineEdit(settings::event_name(config), this);
    event_name->setPlaceholderText(QStringLiteral("Optional, e.g. Sunday Service"));
    add_field(tab, QStringLiteral("Event name:"), event_name, 12, 6);
    add_hint(tab, QStringLiteral("Shown on the audience card: 📱 Audience → Show on screen."));

    tab->addSpacing(8);
    cloud_overlay_enabled = new QCheckBox(
        QStringLiteral("Publish captions online (hosted overlay link — see the portal)"), this);
    cloud_overlay_enabled->setChecked(settings::cloud_overlay_enabled(config));
    tab->addWidget(cloud_overlay_enabled);
    tab->addSpacing(4);
    relay_credential = new SecretEntry(QStringLiteral("Overlay credential:"), secrets::RELAY_CREDENTIAL,
        QStringLiteral("Publishing online needs it."), this);
    tab->addWidget(relay_credential);
    add_hint(tab,
        QStringLiteral("Your personal overlay link then works from anywhere. \"Translate to\" only."),
        QStringLiteral(
            "Sends the live caption to %1 so your personal overlay link (portal → Caption link) works "
            "from anywhere — no same-network setup needed for ProPresenter or OBS on other computers. It "
            "carries \"Translate to\" only, also when a run translates into several languages.")
            .arg(web::PRODUCT_DOMAIN));
    add_self_hosted_relay(tab, inputs);

    add_separator(tab, 16);
    pp_enabled
        = new QCheckBox(QStringLiteral("Send captions to ProPresenter (Messages / stage display)"), this);
    pp_enabled->setChecked(settings::pp_enabled(config));
    tab->addWidget(pp_enabled);
    tab->addSpacing(4 + 2);
    auto* pp_row = new QHBoxLayout;
    pp_row->setSpacing(0);
    pp_host = narrow_entry(this, 16, settings::pp_host(config));
    pp_port = narrow_entry(this, 7, settings::pp_port(config));
    pp_max_chars = narrow_entry(this, 5, QString::number(settings::pp_max_chars(config)));
    add_labelled(pp_row, this, QStringLiteral("Host:"), pp_host, 12);
    add_labelled(pp_row, this, QStringLiteral("Port:"), pp_port, 12);
    add_labelled(pp_row, this, QStringLiteral("Max chars:"), pp_max_chars, 4);
    pp_row->addStretch(1);
    tab->addLayout(pp_row);
    tab->addSpacing(2 + 4);
    auto* target_row = new QHBoxLayout;
    target_row->setSpacing(0);
    pp_target = new QComboBox(this);
    pp_target->addItems(PP_TARGETS);
    pp_target->setFixedWidth(chars_wide(pp_target, 28) + 32);
    pp_target->setCurrentText(
        settings_editor::pick_choice(PP_TARGETS, settings::pp_target(config), PP_TARGETS.first()));
    add_labelled(target_row, this, QStringLiteral("Send to:"), pp_target, 12);
    pp_layout = new QComboBox(this);
    pp_layout->addItems(PP_LAYOUTS);
    pp_layout->setCurrentIndex(std::max(0, int(PP_LAYOUT_KEYS.indexOf(settings::pp_layout(config)))));
    add_labelled(target_row, this, QStringLiteral("Sends:"), pp_layout, 0);
    target_row->addStretch(1);
    tab->addLayout(target_row);
    tab->addSpacing(6);
    auto* language_row = new QHBoxLayout;
    language_row->setSpacing(0);
    auto language_choice = [this, &inputs](const QString& saved) {
        auto* box = new QComboBox(this);
        box->addItem(PRIMARY_CHOICE);
        box->addItems(inputs.languages);
        box->setCurrentText(inputs.languages.contains(saved) ? saved : PRIMARY_CHOICE);
        return box;
    };
    pp_stage_language = language_choice(settings::pp_stage_language(config));
    pp_audience_language = language_choice(settings::pp_audience_language(config));
    add_labelled(language_row, this, QStringLiteral("Stage in:"), pp_stage_language, 12);
    add_labelled(language_row, this, QStringLiteral("Audience in:"), pp_audience_language, 0);
    language_row->addStretch(1);
    tab->addLayout(language_row);
    add_hint(tab,
        QStringLiteral("Needed for the STAGE display; the web overlay above suits the audience better."),
        QStringLiteral(
            "With several languages (Language & AI tab), each target shows the one chosen here; one "
            "the run does not translate into shows as \"Translate to\".\n\n"
            "Sends: \"The caption\" is the caption as it grows, paged at Max chars. \"2 lines, "
            "scrolling\" sends the two current lines of 42 characters, set out like the caption "
            "screen's, and blanks them after a pause.\n\n"
            "Needed for the STAGE display (any method), or as an alternative to the web overlay via an "
            "audience Message named \"Translation\". Note: new captions re-show a cleared Message — the "
            "web overlay above doesn't have that problem. Not sure? The 🖥 Screen button puts captions on "
            "a second display without any ProPresenter setup."));

    add_separator(tab, 16);
    obs_captions_enabled = new QCheckBox(QStringLiteral("Captions into the OBS stream (CEA-608)"), this);
    obs_captions_enabled->setChecked(settings::obs_captions_enabled(config));
    tab->addWidget(obs_captions_enabled);
    tab->addSpacing(4 + 2);
    auto* obs_captions_row = new QHBoxLayout;
    obs_captions_row->setSpacing(0);
    obs_captions_host = narrow_entry(this, 16, settings::obs_captions_host(config));
    obs_captions_port = narrow_entry(this, 7, QString::number(settings::obs_captions_port(config)));
    obs_captions_language = language_choice(settings::obs_captions_language(config));
    add_labelled(obs_captions_row, this, QStringLiteral("Host:"), obs_captions_host, 12);
    add_labelled(obs_captions_row, this, QStringLiteral("Port:"), obs_captions_port, 12);
    add_labelled(obs_captions_row, this, QStringLiteral("Language:"), obs_captions_language, 0);
    obs_captions_row->addStretch(1);
    tab->addLayout(obs_captions_row);
    tab->addSpacing(4);
    obs_password = new SecretEntry(QStringLiteral("OBS password:"), secrets::OBS_WEBSOCKET_PASSWORD,
        QStringLiteral("Stream captions need it when OBS asks for a password."), this);
    tab->addWidget(obs_password);
    obs_captions_warning = new QLabel(this);
    obs_captions_warning->setWordWrap(true);
    tab->addWidget(obs_captions_warning);
    const QString primary = settings::target_language(config);
    const auto language_checked = [this, primary] {
        const QString language
            = obs_captions_language->currentIndex() > 0 ? obs_captions_language->currentText() : primary;
        const bool fits = cea608::language_fits(LANGUAGE_CODES.value(language));
        obs_captions_warning->setText(fits ? QString() : OBS_CAPTIONS_NO_608.arg(language));
        obs_captions_warning->setVisible(!fits);
    };
    connect(obs_captions_language, &QComboBox::currentIndexChanged, this, language_checked);
    language_checked();
    add_hint(tab,
        QStringLiteral("Closed captions (CC) in the stream itself, in step with the picture. Only while OBS "
                       "streams."),
        QStringLiteral(
            "In OBS: Tools → WebSocket Server Settings → Enable WebSocket server, port 4455, and a "
            "password (Show Connect Info shows it); enter the same here. The captions go into the "
            "stream OBS sends (H.264, HEVC or AV1) as CEA-608, two lines of 32 characters that change "
            "as a block, and the platform (YouTube, Twitch, Facebook) offers them behind its CC button. "
            "They travel with the picture, so the stream's delay does not matter. CEA-608 has "
            "Western-European letters only; others lose their marks or are left out."));

    add_youtube_captions(tab, inputs);

    tab->addSpacing(14);
    transcripts_enabled = new QCheckBox(
        QStringLiteral("Keep a transcript of every run (text and subtitles, per language)"), this);
    transcripts_enabled->setChecked(settings::transcripts_enabled(config));
    tab->addWidget(transcripts_enabled);
    tab->addSpacing(6);
    auto* transcripts_row = new QHBoxLayout;
    transcripts_row->setSpacing(0);
    transcripts_folder = new QLineEdit(QDir::toNativeSeparators(settings::transcripts_folder(config)), this);
    add_labelled(transcripts_row, this, QStringLiteral("Folder:"), transcripts_folder, 6);
    choose_transcripts = new QPushButton(QStringLiteral("Choose…"), this);
    open_transcripts = new QPushButton(QStringLiteral("📄 Transcripts"), this);
    transcripts_row->addWidget(choose_transcripts);
    transcripts_row->addSpacing(6);
    transcripts_row->addWidget(open_transcripts);
    tab->addLayout(transcripts_row);
    connect(choose_transcripts, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Transcripts folder"),
            QDir::fromNativeSeparators(transcripts_folder->text()));
        if (!chosen.isEmpty())
            transcripts_folder->setText(QDir::toNativeSeparators(chosen));
    });
    connect(open_transcripts, &QPushButton::clicked, this, [this] {
        const QString folder = QDir::fromNativeSeparators(transcripts_folder->text().trimmed());
        if (!folder.isEmpty() && QDir().mkpath(folder))
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    add_hint(tab,
        QStringLiteral("What the audience saw: one line per caption with its time, and subtitles (WebVTT "
                       "and SRT, two lines of 42 characters) timed from the start. Nothing is written while "
                       "captions are hidden. The main window's \"Speaker:\" names who speaks."));
    tab->addStretch(1);
}

void OutputsTab::add_youtube_captions(QVBoxLayout* tab, const SettingsDialogInputs& inputs)
{
    const Json& config = inputs.config;
    add_separator(tab, 16);
    youtube_captions_enabled
        = new QCheckBox(as_written(QStringLiteral("Captions into YouTube (caption ingestion URL)")), this);
    youtube_captions_enabled->setChecked(settings::youtube_captions_enabled(config));
    tab->addWidget(youtube_captions_enabled);
    tab->addSpacing(4);
    youtube_url = new SecretEntry(QStringLiteral("Ingestion URL:"), secrets::YOUTUBE_CAPTIONS_URL,
        QStringLiteral("Captions into YouTube need it."), this);
    tab->addWidget(youtube_url);
    tab->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    youtube_captions_language = new QComboBox(this);
    youtube_captions_language->addItem(PRIMARY_CHOICE);
    youtube_captions_language->addItems(inputs.languages);
    const QString saved = settings::youtube_captions_language(config);
    youtube_captions_language->setCurrentText(inputs.languages.contains(saved) ? saved : PRIMARY_CHOICE);
    add_labelled(row, this, QStringLiteral("Captions in:"), youtube_captions_language, 0);
    row->addStretch(1);
    tab->addLayout(row);
    add_hint(tab,
        QStringLiteral("Closed captions inside your YouTube stream, in sync with the picture, with YouTube's "
                       "CC button."),
        QStringLiteral("YouTube Studio → Go live → your stream's settings → Closed captions: turn them on, "
                       "choose \"POST captions to URL\" and copy the \"Captions ingestion URL\" into the "
                       "field above (it is kept in the system keychain). Two lines of up to 32 characters "
                       "are sent at most once a second; the stream's delay is applied by YouTube, since the "
                       "captions travel with the picture."));
}

void OutputsTab::add_self_hosted_relay(QVBoxLayout* tab, const SettingsDialogInputs& inputs)
{
    const Json& config = inputs.config;
    tab->addSpacing(8);
    auto* group = new QGroupBox(QStringLiteral("Self-hosted relay"), this);
    auto* box = new QVBoxLayout(group);
    self_relay_enabled = new QCheckBox(QStringLiteral("Publish every language of a run to it"), group);
    self_relay_enabled->setChecked(settings::self_relay_enabled(config));
    box->addWidget(self_relay_enabled);
    self_relay_address = new QLineEdit(settings::self_relay_address(config), group);
    self_relay_address->setPlaceholderText(QStringLiteral("https://relay.example.org"));
    add_field(box, QStringLiteral("Address:"), self_relay_address, 14, 6);
    self_relay_event = new QLineEdit(settings::self_relay_event(config), group);
    self_relay_event->setPlaceholderText(QStringLiteral("e.g. sunday"));
    add_field(box, QStringLiteral("Event:"), self_relay_event, 14, 6);
    box->addSpacing(4);
    self_relay_token = new SecretEntry(QStringLiteral("Publish token:"), secrets::SELF_RELAY_TOKEN,
        QStringLiteral("Publishing to your relay needs it."), group);
    box->addWidget(self_relay_token);
    add_hint(box,
        QStringLiteral("Your own devidaz-relay: viewers read every language from it. https only (plain "
                       "http to this computer only)."));
    tab->addWidget(group);
}

void OutputsTab::fill(settings_editor::SettingsForm& form) const
{
    form.caption_screen_layout = SCREEN_LAYOUT_KEYS.value(caption_screen_layout->currentIndex());
    form.caption_screen_chars = caption_screen_chars->text();
    form.obs_enabled = obs_enabled->isChecked();
    form.obs_port = obs_port->text();
    form.cloud_overlay_enabled = cloud_overlay_enabled->isChecked();
    form.self_relay_enabled = self_relay_enabled->isChecked();
    form.self_relay_address = self_relay_address->text();
    form.self_relay_event = self_relay_event->text();
    form.youtube_captions_enabled = youtube_captions_enabled->isChecked();
    form.youtube_captions_language = youtube_captions_language->currentIndex() > 0
        ? youtube_captions_language->currentText()
        : QString();
    form.event_name = event_name->text();
    form.pp_enabled = pp_enabled->isChecked();
    form.pp_host = pp_host->text();
    form.pp_port = pp_port->text();
    form.pp_max_chars = pp_max_chars->text();
    form.pp_target = pp_target->currentText();
    form.pp_layout = PP_LAYOUT_KEYS.value(pp_layout->currentIndex());
    auto chosen
        = [](const QComboBox* box) { return box->currentIndex() > 0 ? box->currentText() : QString(); };
    form.pp_stage_language = chosen(pp_stage_language);
    form.pp_audience_language = chosen(pp_audience_language);
    form.obs_captions_enabled = obs_captions_enabled->isChecked();
    form.obs_captions_host = obs_captions_host->text();
    form.obs_captions_port = obs_captions_port->text();
    form.obs_captions_language = chosen(obs_captions_language);
    form.transcripts_enabled = transcripts_enabled->isChecked();
    form.transcripts_folder = QDir::fromNativeSeparators(transcripts_folder->text().trimmed());
}

} // namespace dialogs
