/*
 * Builds the settings page for remote control by HTTP and OSC, and runs the two token actions.
 * Ports, switches and the listening address go from the configuration into widgets and out again
 * through fill(). The token takes another path: both buttons start disabled, set_token_presence()
 * enables them once the keychain can be used, and each press goes through run_token() to the
 * keychain thread and returns in token_answered(). The token label gets a mask or a placeholder,
 * never the token. Buttons stay disabled while a request is under way.
 */
#include "ui/dialogs/control_tab.h"

#include "secrets/keychain_thread.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialogs {
namespace {

// Sends the token as plain text plus a marker in the same QMimeData, so both reach the clipboard
// in one step.
void put_on_clipboard(const QString& token)
{
    auto* data = new QMimeData;
    data->setText(token);
    // Clipboard managers that honour this hint keep the token out of their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of `data`, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// "Every network", then this computer's addresses; a saved address that is
// not among them stays chosen (its listener says it cannot bind) rather than
// silently widening to every network.
void fill_interfaces(QComboBox* box, const QString& saved, const QStringList& addresses)
{
    // The empty data string means every network and is what fill() returns for this row. As the
    // first item added it is also selected by itself, which is why an empty saved address can
    // return early below.
    box->addItem(QStringLiteral("Every network"), QString());
    for (const QString& address : addresses)
        box->addItem(address, address);
    if (saved.isEmpty())
        return;
    if (!addresses.contains(saved))
        box->addItem(QStringLiteral("%1 (not on this computer now)").arg(saved), saved);
    // Searches by data, not by text, because the row for an absent address carries extra words.
    // With two addresses listed and a third one saved, the added row is index 3 and becomes the
    // current one. The row must exist before this search, or findData() gives -1 and nothing is
    // selected.
    box->setCurrentIndex(box->findData(saved));
}

} // namespace

ControlTab::ControlTab(const SettingsDialogInputs& inputs, MessageBoxes boxes, QWidget* parent)
    : QWidget(parent)
    , boxes_(std::move(boxes))
    , access_(inputs.secrets)
    , keychain_thread_(inputs.keychain_thread)
{
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(PADX, 0, PADX, 0);
    tab->setSpacing(0);
    const Json& config = inputs.config;

    tab->addSpacing(16);
    add_hint(tab,
        QStringLiteral("Show control: start, stop, clear and mute Devidaz Azod from a Stream Deck "
                       "(Companion), a lighting desk or a script."));

    tab->addSpacing(12);
    control_enabled = new QCheckBox(QStringLiteral("Control by HTTP (Companion, Stream Deck)"), this);
    control_enabled->setChecked(settings::control_enabled(config));
    tab->addWidget(control_enabled);
    tab->addSpacing(6);
    auto* http_row = new QHBoxLayout;
    http_row->setSpacing(0);
    control_port = narrow_entry(this, 7, QString::number(settings::control_port(config)));
    add_labelled(http_row, this, QStringLiteral("Port:"), control_port, 0);
    http_row->addStretch(1);
    tab->addLayout(http_row);
    tab->addSpacing(6);
    auto* token_row = new QHBoxLayout;
    token_row->setSpacing(0);
    token = new QLabel(QStringLiteral("…"), this);
    token->setMinimumWidth(chars_wide(token, 24));
    add_labelled(token_row, this, QStringLiteral("Token:"), token, 8);
    copy = new QPushButton(QStringLiteral("Copy"), this);
    new_token = new QPushButton(QStringLiteral("New token"), this);
    token_row->addWidget(copy);
    token_row->addSpacing(6);
    token_row->addWidget(new_token);
    token_row->addStretch(1);
    tab->addLayout(token_row);
    token_note = add_hint(tab, QString());
    // Shows the waiting text from the start; it stays until set_token_presence() brings the first
    // answer.
    show_note(TOKEN_ASKING);
    add_hint(tab,
        QStringLiteral("Every HTTP request carries the token in its header: Authorization: Bearer <token>."));
    // Must follow the creation of both buttons, which it dereferences.
    set_buttons_enabled(false); // until the keychain says whether a token is stored
    tab->addSpacing(6);
    control_allow_lan = new QCheckBox(QStringLiteral("Allow other computers on the network"), this);
    control_allow_lan->setChecked(settings::control_allow_lan(config));
    tab->addWidget(control_allow_lan);
    add_hint(tab, QStringLiteral("Off: only programs on this computer can use it."),
        QStringLiteral("On the network the token travels unencrypted: anyone who can watch the network "
                       "(a guest Wi-Fi) can read it and control Devidaz Azod. Use a network only your team "
                       "uses, choose its address below, and make a new token after the event."));

    add_separator(tab, 16);
    osc_enabled = new QCheckBox(QStringLiteral("Control by OSC"), this);
    osc_enabled->setChecked(settings::osc_enabled(config));
    tab->addWidget(osc_enabled);
    tab->addSpacing(6);
    auto* osc_row = new QHBoxLayout;
    osc_row->setSpacing(0);
    osc_port = narrow_entry(this, 7, QString::number(settings::osc_port(config)));
    add_labelled(osc_row, this, QStringLiteral("Port:"), osc_port, 0);
    osc_row->addStretch(1);
    tab->addLayout(osc_row);
    tab->addSpacing(6);
    osc_allow_lan = new QCheckBox(QStringLiteral("Allow other computers to send OSC"), this);
    osc_allow_lan->setChecked(settings::osc_allow_lan(config));
    tab->addWidget(osc_allow_lan);
    add_hint(tab,
        QStringLiteral("OSC has no password: anyone who can reach its port can start, stop, clear and "
                       "change the language. Leave this off unless the network is your team's alone."));

    add_separator(tab, 16);
    auto* interface_row = new QHBoxLayout;
    interface_row->setSpacing(0);
    control_interface = new QComboBox(this);
    // Goes by the saved address even when both network switches are off, so the choice is not lost
    // while the box is disabled.
    fill_interfaces(control_interface, settings::control_interface(config), inputs.lan_addresses);
    add_labelled(interface_row, this, QStringLiteral("On the network, listen on:"), control_interface, 0);
    interface_row->addStretch(1);
    tab->addLayout(interface_row);
    add_hint(tab,
        QStringLiteral("An address of this computer: only that network reaches show control. Every "
                       "network: any address of this computer does."));
    // One address serves both protocols, so the box is usable as soon as either switch is on: HTTP
    // off and OSC on still enables it.
    const auto allow_changed = [this] {
        control_interface->setEnabled(control_allow_lan->isChecked() || osc_allow_lan->isChecked());
    };
    connect(control_allow_lan, &QCheckBox::toggled, this, allow_changed);
    connect(osc_allow_lan, &QCheckBox::toggled, this, allow_changed);
    // The check boxes got their saved state before the signals were connected, so the first state
    // of the box has to be set by hand.
    allow_changed();
    tab->addStretch(1);

    connect(copy, &QPushButton::clicked, this, &ControlTab::copy_token);
    connect(new_token, &QPushButton::clicked, this, &ControlTab::replace_token);
}

// Ports go out as the text typed, with no check for a number or a range here. The token is not
// part of the form, since its actions write to the keychain themselves.
void ControlTab::fill(settings_editor::SettingsForm& form) const
{
    form.control_enabled = control_enabled->isChecked();
    form.control_port = control_port->text();
    form.control_allow_lan = control_allow_lan->isChecked();
    // Reads the item's data, so the words "not on this computer now" never get into the setting. A
    // disabled box is read too, which keeps its address for the next time a switch is turned on.
    form.control_interface = control_interface->currentData().toString();
    form.osc_enabled = osc_enabled->isChecked();
    form.osc_port = osc_port->text();
    form.osc_allow_lan = osc_allow_lan->isChecked();
}

// Ends the waiting state that the constructor set up. An unavailable keychain leaves the buttons
// disabled, since neither action could store a token. An error without that flag is shown as a
// note, but the buttons come on and the operator can try again.
void ControlTab::set_token_presence(const settings_editor::SecretPresence& presence)
{
    if (presence.keychain_unavailable) {
        token->setText(QStringLiteral("—"));
        show_note(TOKEN_KEYCHAIN_UNAVAILABLE.arg(presence.error), Note::trouble);
        return;
    }
    token->setText(presence.stored ? TOKEN_MASK : TOKEN_NONE);
    // Without an error the text is empty and show_note() hides the label, so the trouble colour
    // passed here does not show.
    show_note(
        presence.error.isEmpty() ? QString() : TOKEN_KEYCHAIN_FAILED.arg(presence.error), Note::trouble);
    set_buttons_enabled(true);
}

void ControlTab::copy_token()
{
    run_token(TokenAction::copy);
}

// The question comes before any button or note changes, so a "no" leaves the tab and the stored
// token as they were.
void ControlTab::replace_token()
{
    if (boxes_.ask_yes_no(this, NEW_TOKEN_TITLE, NEW_TOKEN_QUESTION))
        run_token(TokenAction::replace);
}

void ControlTab::run_token(TokenAction action)
{
    // One action at a time: two presses must not make two tokens.
    set_buttons_enabled(false);
    show_note(TOKEN_ASKING);
    // Copies the two access functions into a value of their own. The work below captures that
    // value and not `this`, so it touches no member or widget of the tab from the keychain thread.
    const secrets::TokenKeychain keychain{access_.read, access_.write};
    keychain_thread_->run<secrets::ControlToken>(
        this,
        [keychain, action] {
            // Copy keeps a stored token and makes one when there is none; replace makes a new one
            // in either case.
            return action == TokenAction::copy ? secrets::ensure_control_token(keychain)
                                               : secrets::replace_control_token(keychain);
        },
        [this, action](secrets::ControlToken answer) { token_answered(action, answer); });
}

// Writes to widgets and the clipboard, so it must run on the UI thread.
void ControlTab::token_answered(TokenAction action, const secrets::ControlToken& answer)
{
    // Comes before the error check, so that a failed request also gives the buttons back.
    set_buttons_enabled(true);
    if (!answer.token) {
        show_note(TOKEN_KEYCHAIN_FAILED.arg(answer.error), Note::trouble);
        // The token label keeps its earlier text: a failed request does not show whether a token
        // is stored.
        return;
    }
    // Needed after both actions: a first Copy turns "none yet" into the mask, because a token is
    // now stored.
    token->setText(TOKEN_MASK);
    if (action == TokenAction::copy) {
        put_on_clipboard(*answer.token);
        show_note(TOKEN_COPIED);
    } else {
        // A new token does not go to the clipboard; the operator presses Copy to get it.
        show_note(TOKEN_REPLACED);
    }
}

void ControlTab::show_note(const QString& text, Note kind)
{
    // The colour is set on each call, so a plain note after a failure does not keep the warning
    // colour.
    token_note->setStyleSheet(
        QStringLiteral("color: %1;").arg(kind == Note::trouble ? WARNING_COLOUR : MUTED));
    token_note->setText(text);
    // No empty line between the token and the hint below it.
    token_note->setVisible(!text.isEmpty());
}

void ControlTab::set_buttons_enabled(bool enabled)
{
    copy->setEnabled(enabled);
    new_token->setEnabled(enabled);
}

} // namespace dialogs
