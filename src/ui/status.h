#pragma once

#include <QString>

// The UI message protocol and the status line's derivation rules.

enum class UiMessageKind { Error, Status, Ok, Caption };

struct UiMessage {
    UiMessageKind kind;
    QString body; // the text after the prefix ("[ERROR]", "[STATUS]"), or the caption
};

// Recognises a UI message by its prefix; a caption that happens to start with
// a prefix is taken as that kind (there is no escaping).
UiMessage classify_ui_message(const QString& text);

struct StatusView {
    QString text; // what the status line shows
    QString dot_colour; // fill of the status dot
};

// The dot colour comes from the first code point; the four circle indicators
// are dropped from the shown text (with the whitespace after them).
StatusView derive_status(const QString& status);

// The caption area holds at most this many characters before a trim...
inline constexpr int CAPTION_AREA_LIMIT = 800;
// ...which keeps exactly the newest this many.
inline constexpr int CAPTION_AREA_KEEP = 499;
