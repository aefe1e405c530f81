#pragma once

#include "outputs/overlay_server.h"

#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace dialogs {

// What the audience window shows: the caption server's port, whether it
// runs, and this machine's LAN addresses.
struct AudienceInfo {
    bool server_running = false;
    int port = 0;
    QStringList addresses; // non-loopback IPv4, first one preferred
    // The phones listening to each language of the run, asked every second.
    std::function<std::vector<OverlayServer::Listening>()> listening;
};

// The line that says who listens: "🎧 Listening now: English 3 · Spanish 12".
QString listening_text(const std::vector<OverlayServer::Listening>& listening);

// The "📱 Audience" window: the audience page's address at each LAN address
// and a QR code of the chosen one, large enough to photograph from a
// projected screen, who listens to which language, and whether phones can
// reach each address (the window asks for the page through each one). Each
// call opens another window, owned by `owner` and deleted when closed. UI
// thread.
QWidget* show_audience_window(QWidget* owner, const AudienceInfo& info);

} // namespace dialogs
