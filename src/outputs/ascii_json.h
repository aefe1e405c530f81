#pragma once

#include <QString>
#include <QStringList>

#include <string>

// JSON text in the writer's default form that the overlay page and
// ProPresenter expect: every non-ASCII character becomes a \u escape (code
// points beyond the Basic Multilingual Plane as a surrogate pair), so the
// result is pure ASCII. Pure functions, any thread.

// A JSON string literal with its quotes.
std::string ascii_json_string(const QString& text);

// {"text": "<text>"}: the caption object of the overlay and the relay.
std::string caption_json(const QString& text);
// {"text": "<lines joined by \n>", "lines": [...]}: laid-out lines, which a
// page that knows only "text" still shows.
std::string lines_json(const QStringList& lines);
