#pragma once

#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace settings_editor {

// The settings dialog's fields as the operator left them: texts as typed,
// list choices as shown. Filled by the tabs, turned into the saved values by
// build_settings_result.
struct SettingsForm {
    std::optional<QString> input_label; // absent when the input list is empty
    // The input stands in for a saved one that is missing: the saved choice
    // is kept (not written), the run uses the stand-in.
    bool keep_saved_input = false;
    QString source_language;
    QString target_language;
    QStringList extra_target_languages; // chosen, in their order
    bool profanity_filter = true;
    QString rules;
    bool pp_enabled = false;
    QString pp_host;
    QString pp_port;
    QString pp_max_chars;
    QString pp_target;
    QString pp_stage_language; // empty: the primary
    QString pp_audience_language;
    QString pp_layout = QStringLiteral("caption"); // or "lines"
    QString caption_screen_layout = QStringLiteral("arrive"); // or "rollup", "blocks"
    QString caption_screen_chars = QStringLiteral("42"); // as typed
    bool obs_enabled = false;
    QString obs_port;
    bool obs_captions_enabled = false;
    QString obs_captions_host;
    QString obs_captions_port;
    QString obs_captions_language; // empty: the primary
    bool cloud_overlay_enabled = false;
    bool self_relay_enabled = false;
    QString self_relay_address;
    QString self_relay_event;
    bool youtube_captions_enabled = false;
    QString youtube_captions_language; // empty: the primary
    bool transcripts_enabled = false;
    QString transcripts_folder;
    QString event_name;
    bool control_enabled = false;
    QString control_port;
    bool control_allow_lan = false;
    QString control_interface; // an address of this computer; empty: every interface
    bool osc_enabled = false;
    QString osc_port;
    bool osc_allow_lan = false;
    bool audio_out_enabled = false;
    std::optional<QString> output_label; // absent when the output list is empty
    bool keep_saved_output = false; // as keep_saved_input
    bool noise_gate = false;
    double gate_threshold = settings::GATE_THRESHOLD.rule.fallback;
};

// The result map in the order the merge-write relies on, starting with
// `device_index` (used to start the run, never saved; without the input keys
// when `keep_saved_input`, the output keys when `keep_saved_output`). nullopt when no input device is chosen.
// Any thread.
std::optional<Json> build_settings_result(const SettingsForm& form);

} // namespace settings_editor
