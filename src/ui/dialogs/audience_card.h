#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace dialogs {

// What the audience card shows.
struct AudienceCard {
    QString event_name; // optional
    QString url; // the audience page
    QStringList languages; // the run's, the primary first
};

// The audience card for a display of `size`: the event's name, "Captions
// and translation on your phone", the page's QR code as large as the display
// allows, its address in large type and the languages, dark on white so that
// a phone reads the code off a projector. Escape or a click closes it; it is
// deleted when closed. Not shown yet. UI thread.
QWidget* make_audience_card(QWidget* owner, const AudienceCard& card, const QSize& size);

// The card, full screen on `display`.
QWidget* show_audience_card(QWidget* owner, const AudienceCard& card, const QRect& display);

} // namespace dialogs
