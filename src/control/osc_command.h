#pragma once

#include "control/control_api.h"

#include <QString>

#include <lo/lo_types.h>

#include <optional>
#include <string_view>
#include <vector>

// OSC show control apart from its socket: which message is which action.
// The addresses, exactly (no OSC patterns):
//   /devidaz/start, /devidaz/stop, /devidaz/clear, /devidaz/show,
//   /devidaz/mute, /devidaz/unmute   arguments, if any, are ignored
//   /devidaz/language s               the language's name (UTF-8)
//   /devidaz/speaker s                who speaks (UTF-8); "" for nobody named
// Pure functions apart from a debug line per message ignored; any thread.

struct OscCommand {
    control_api::Action action = control_api::Action::Start;
    QString name; // Language and Speaker: the name as sent; whether it is a language is the caller's rule

    bool operator==(const OscCommand&) const = default;
};

// The command a message at `path` asks for; none for another address, or for
// /devidaz/language (/devidaz/speaker) without a first argument of type
// string that is non-empty (or empty), valid UTF-8.
std::optional<OscCommand> osc_command(const char* path, lo_message message);

// The commands in one packet as it came off the socket, in order: a message,
// or a bundle of messages and bundles (all taken at once, whatever its time
// tag). A bundle whose framing is broken gives none; within a sound one, a
// message that is not OSC or not a command is skipped.
std::vector<OscCommand> osc_packet_commands(std::string_view packet);
