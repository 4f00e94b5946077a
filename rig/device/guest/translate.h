// SPDX-License-Identifier: BSD-3-Clause
// What the guest agent turns the stand-in driver's lines and the kernel log's records into.
#pragma once

#include "protocol/out_event.h"

#include <string>
#include <string_view>
#include <vector>

namespace rig::device {

using Event = protocol::OutEvent;

// One line (without its newline) of the stand-in driver's events stream as a protocol event.
Event driver_event(std::string_view line);

// One /dev/kmsg record: a record of the user facility gives kmsg-level and kmsg, others nothing.
std::vector<Event> kmsg_events(std::string_view record);

} // namespace rig::device
