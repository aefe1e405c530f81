#pragma once

#include <string_view>

// The audience page served at "/live": the captions for people in the room
// reading them on their own phones. Dark, large type, the last captions as
// a transcript that follows the newest unless the reader has scrolled back;
// fed by the event stream at /events and reconnecting by itself. Needs
// nothing from any other host. UTF-8.
extern const std::string_view LIVE_PAGE;
