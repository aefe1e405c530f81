#pragma once

#include "outputs/overlay_server.h"
#include "settings/config.h"
#include "ui/dialogs/message_boxes.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CaptionScreen;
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
    // For the audience card ("Show on screen"): the settings (the event's
    // name, the languages set for a run, named while none is on) and the
    // caption screen, whose display the card takes.
    std::shared_ptr<const Json> settings = {};
    CaptionScreen* caption_screen = nullptr;
    MessageBoxes boxes = MessageBoxes::standard();
};

// The line that says who listens: "🎧 Listening now: English 3 · Spanish 12".
QString listening_text(const std::vector<OverlayServer::Listening>& listening);

// The "📱 Audience" window: the audience page's address at each LAN address
// and a QR code of the chosen one, large enough to photograph from a
// projected screen, who listens to which language, and whether phones can
// reach each address (the window asks for the page through each one).
// "Show on screen" puts the audience card of the chosen address on the
// caption screen's display, asking first when a caption screen is there. Each
// call opens another window, owned by `owner` and deleted when closed. UI
// thread.
QWidget* show_audience_window(QWidget* owner, const AudienceInfo& info);

} // namespace dialogs
