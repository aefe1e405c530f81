#pragma once

#include <QStringList>

class QWidget;

namespace dialogs {

// What the audience window shows: the caption server's port, whether it
// runs, and this machine's LAN addresses.
struct AudienceInfo {
    bool server_running = false;
    int port = 0;
    QStringList addresses; // non-loopback IPv4, first one preferred
};

// The "📱 Audience" window: the audience page's address at each LAN address
// and a QR code of the chosen one, large enough to photograph from a
// projected screen. Each call opens another window, owned by `owner` and
// deleted when closed. UI thread.
QWidget* show_audience_window(QWidget* owner, const AudienceInfo& info);

} // namespace dialogs
