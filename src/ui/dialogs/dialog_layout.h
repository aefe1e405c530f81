#pragma once

#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRect;
class QScrollArea;
class QSize;
class QWidget;

// The settings dialog's building blocks. Each tab is a QVBoxLayout with the
// side margin already applied, so rows only add their space above.
namespace dialogs {

// Width in pixels of `chars` average characters of `widget`'s font.
int chars_wide(const QWidget* widget, int chars);

// A labelled row: a left-aligned label `label_chars` wide, then `widget`
// filling the rest; `space_above` pixels above it.
void add_field(
    QBoxLayout* tab, const QString& label, QWidget* widget, int label_chars = 16, int space_above = 8);

// An entry `chars` average characters wide (a port, a host) holding `text`.
QLineEdit* narrow_entry(QWidget* parent, int chars, const QString& text);

// Adds to `row` a label, 4 pixels, then its widget; `gap_after` pixels before
// what follows.
void add_labelled(QHBoxLayout* row, QWidget* parent, const QString& text, QWidget* widget, int gap_after);

// A hint in the muted colour, wrapped at 520 pixels, 2 pixels below the
// element above. With `more`, a "?" beside it shows the rest of the
// explanation below the hint (and as its tooltip), so that a tab stays short.
QLabel* add_hint(QBoxLayout* tab, const QString& text, const QString& more = QString());

// A horizontal line with `space` pixels above and below.
void add_separator(QBoxLayout* tab, int space);

// `tab` in a scroll area that scrolls up and down only, so that a tab taller
// than the dialog is never cut off.
QScrollArea* scrolled(QWidget* tab);

// `wanted`, made smaller where needed to fit inside `available` (a screen's
// free area) with room for the window frame.
QSize fitting(const QSize& wanted, const QRect& available);
// The same on the screen of `near` (the primary screen when it is null).
QSize fitting_on_screen(const QWidget* near, const QSize& wanted);

// `text` for a tab title, button or check box, where Qt reads "&" as the
// mark of a keyboard shortcut: every "&" doubled so that it shows as written.
QString as_written(const QString& text);

} // namespace dialogs
