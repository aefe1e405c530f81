#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Pure pieces of the ProPresenter link: the "Send to" choice, the walk over
// GET /v1/messages and the request bodies. Any thread.

struct PpTargets {
    bool to_stage = true;
    bool to_audience = true;
};

// "Audience + Stage", "Stage only (speaker screen)", "Audience only", or any
// text: stage when it contains "Stage", audience when it contains "Audience"
// (case-sensitive).
PpTargets pp_targets(const QString& pp_target);

struct PpDiscovery {
    // Set when a Message named "translation" (trimmed, any case) came first
    // and had tokens; absent otherwise.
    std::optional<QString> message_uuid;
    // The first token's name; absent when that token has none.
    std::optional<QString> token_name;
    // Set when the body is not a list of Messages or the match has no uuid.
    std::optional<QString> error;
};

PpDiscovery pp_find_translation_message(const QByteArray& body);

// The stage message body: the caption as one JSON string value.
QByteArray pp_stage_body(const QString& caption);
// The trigger body: [{"name": token, "text": {"text": caption}}].
QByteArray pp_trigger_body(const QString& token_name, const QString& caption);
