// SPDX-License-Identifier: BSD-3-Clause
#include "out_event.h"

#include "escape.h"
#include "event_kinds.h"

namespace rig::protocol {

// Joins an event's kind and payload with one space, and builds error events whose message is
// escaped on entry.
std::string event_text(const OutEvent &event)
{
    return event.payload.empty() ? event.kind : event.kind + " " + event.payload;
}

OutEvent error_event(const std::string &message)
{
    return {kind::kError, esc_text(message)};
}

} // namespace rig::protocol
