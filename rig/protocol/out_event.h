// SPDX-License-Identifier: BSD-3-Clause
// An event as a device writes it, before any timestamp: its kind and its escaped payload.
#pragma once

#include <string>

namespace modem_sim {

// Starts each of the guest agent's events on the console, which ends with a newline; nothing
// else on the console writes it, so an event may even arrive in the middle of another line.
inline constexpr char kFrameByte = '\x1e';

struct OutEvent {
    std::string kind;
    std::string payload; // escaped
};

// "kind payload", or the kind alone when the payload is empty.
std::string event_text(const OutEvent &event);

// The guest's form on the console: the frame byte, the text, a newline.
std::string framed_event(const OutEvent &event);

// An error reply, its message escaped here and only here.
OutEvent error_event(const std::string &message);

} // namespace modem_sim
