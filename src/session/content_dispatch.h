#pragma once

#include "session/live_protocol.h"
#include "session/session_environment.h"

// Hands one server message's content on, in the fixed order: flush on
// interruption, speech parts, transcript, end of turn. A message whose last
// transcript piece comes with the end of the turn thus posts the piece
// first. Runs on the session thread.
void dispatch_server_content(const live::ServerContent& content, const SessionCallbacks& callbacks);
