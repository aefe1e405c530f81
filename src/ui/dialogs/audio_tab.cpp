#include "ui/dialogs/audio_tab.h"

#include "audio/find_device.h"
#include "settings_editor/settings_form.h"
#include "ui/dialogs/dialog_layout.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/settings_dialog_inputs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dialogs {
namespace {

QComboBox* device_list(QWidget* parent, const std::vector<AudioDevice>& devices, std::optional<int> selected)
{
    auto* list = new QComboBox(parent);
    for (const AudioDevice& device : devices)
        list->addItem(settings_editor::device_label(device));
    // Rows follow the order of the vector, so the index must come from that same vector. QComboBox
    // selects row 0 by itself when its first item arrives; the explicit -1 undoes that, so
    // "nothing chosen" stays visible and fill() leaves the label unset.
    list->setCurrentIndex(selected.value_or(-1));
    return list;
}

} // namespace

AudioTab::AudioTab(const SettingsDialogInputs& inputs, QWidget* parent)
    : QWidget(parent)
{
    auto* tab = new QVBoxLayout(this);
    tab->setContentsMargins(PADX, 0, PADX, 0);
    tab->setSpacing(0);
    const Json& config = inputs.config;

    microphone = device_list(this, inputs.inputs, settings_editor::preselect_input(inputs.inputs, config));
    add_field(tab, QStringLiteral("Microphone:"), microphone);
    // A saved device that is not plugged in is not replaced in the file
    // unless the operator picks another one.
    input_stand_in_.missing = resolve_input_device(inputs.inputs, config).missing;
    // Needs `missing` set just above and the preselected row already current: the call returns at
    // once without the first and records the second.
    add_stand_in_note(tab, microphone, input_stand_in_);
    add_hint(tab,
        QStringLiteral(
            "Best results come from your mixer/audio interface, not the built-in mic. A clean speech "
            "signal (no music) translates best."));

    tab->addSpacing(12);
    noise_gate = new QCheckBox(QStringLiteral("Only pick up the speaker (noise gate)"), this);
    noise_gate->setChecked(settings::noise_gate(config));
    tab->addWidget(noise_gate);

    tab->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 8, 0);
    auto* label = new QLabel(QStringLiteral("Threshold:"), this);
    label->setFixedWidth(chars_wide(label, 12));
    threshold = new QSlider(Qt::Horizontal, this);
    threshold->setRange(0, 600);
    // A value that is no number stops a run's audio; here it shows as the default.
    const double saved = settings::gate_threshold(config).value_or(settings::GATE_THRESHOLD.rule.fallback);
    // The clamp comes before the scaling, so 0.25 gives step 250 and a saved 0.8 gives 600, which
    // fill() then hands back as 0.6. Rounding keeps a product that lands just under a whole step
    // from losing one.
    threshold->setValue(static_cast<int>(std::lround(std::clamp(saved, 0.0, 0.6) * THRESHOLD_STEPS)));
    row->addWidget(label);
    row->addWidget(threshold, 1);
    tab->addLayout(row);
    add_hint(tab,
        QStringLiteral(
            "Raise the threshold until quiet background noise stops triggering it, but the speaker "
            "still comes through. Watch the 🎙 meter in the main window while you talk."));

    add_separator(tab, 14);
    audio_out_enabled = new QCheckBox(QStringLiteral("Speak the translation with an AI voice"), this);
    audio_out_enabled->setChecked(settings::audio_out_enabled(config));
    tab->addWidget(audio_out_enabled);

    voice_output = device_list(this, inputs.outputs,
        settings_editor::preselect_output(inputs.outputs, config, inputs.default_output));
    add_field(tab, QStringLiteral("Voice output:"), voice_output);
    // Takes the same devices, saved choice and default as the preselection above, because the note
    // joins the two answers: the missing name from here, the replacement's name from the selected
    // row.
    const OutputChoice output = resolve_output_device(inputs.outputs, settings::audio_out_name(config),
        settings::audio_out_device(config), inputs.default_output);
    output_stand_in_.missing = output.missing;
    add_stand_in_note(tab, voice_output, output_stand_in_);
    add_hint(tab,
        QStringLiteral(
            "Send the spoken translation to headphones, a PA zone, or a virtual audio device (e.g. "
            "BlackHole) to route it into OBS."));
    tab->addStretch(1);
}

// Keeps a reference to `stand_in` in the connection, so pass a member of the tab, not a local.
// With nothing missing it adds no label and no connection.
void AudioTab::add_stand_in_note(QBoxLayout* tab, QComboBox* list, StandIn& stand_in)
{
    if (!stand_in.missing)
        return;
    stand_in.row = list->currentIndex();
    QLabel* note = add_hint(tab, stand_in.note(list));
    note->setStyleSheet(QStringLiteral("color: %1;").arg(WARNING_COLOUR));
    connect(list, &QComboBox::currentIndexChanged, note,
        [note, list, &stand_in] { note->setText(stand_in.note(list)); });
}

QString AudioTab::StandIn::note(const QComboBox* list) const
{
    if (!missing || row < 0 || list->currentIndex() != row)
        return QString();
    // The leading :: is needed, since the name alone would find AudioTab's own member function.
    // The label is split because it holds more than the device name.
    return ::substitution_note(kind, *missing, settings_editor::split_device_label(list->currentText()).name);
}

QString AudioTab::substitution_note() const
{
    return input_stand_in_.note(microphone);
}

QString AudioTab::output_substitution_note() const
{
    return output_stand_in_.note(voice_output);
}

void AudioTab::fill(settings_editor::SettingsForm& form) const
{
    // Cleared first, so a form that already held a label does not keep it when no row is selected.
    form.input_label.reset();
    if (microphone->currentIndex() >= 0)
        form.input_label = microphone->currentText();
    // A stand-in with no row (an empty list) keeps the saved choice too.
    form.keep_saved_input = input_stand_in_.missing && microphone->currentIndex() == input_stand_in_.row;
    form.noise_gate = noise_gate->isChecked();
    // The inverse of the constructor's scaling: step 250 becomes 0.25. The cast avoids an integer
    // division, which would give 0 at each position of the slider.
    form.gate_threshold = static_cast<double>(threshold->value()) / THRESHOLD_STEPS;
    form.audio_out_enabled = audio_out_enabled->isChecked();
    form.output_label.reset();
    if (voice_output->currentIndex() >= 0)
        form.output_label = voice_output->currentText();
    form.keep_saved_output = output_stand_in_.missing && voice_output->currentIndex() == output_stand_in_.row;
}

} // namespace dialogs
