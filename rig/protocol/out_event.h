// SPDX-License-Identifier: BSD-3-Clause
// An event as a device writes it, before any timestamp: its kind and its escaped payload.
#pragma once

#include <string>

namespace rig::protocol {

struct OutEvent {
    std::string kind;
    std::string payload; // escaped
};

// "kind payload", or the kind alone when the payload is empty.
std::string event_text(const OutEvent &event);

// An error reply, its message escaped here and only here.
OutEvent error_event(const std::string &message);

} // namespace rig::protocol
