// SPDX-License-Identifier: BSD-3-Clause
// What the guest agent turns the stand-in driver's lines and the kernel log's records into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace modem_device {

struct Event {
    std::string kind;
    std::string payload;
};

// One line (without its newline) of the stand-in driver's events stream as a protocol event.
Event driver_event(std::string_view line);

// One /dev/kmsg record: a record of the user facility gives kmsg-level and kmsg, others nothing.
std::vector<Event> kmsg_events(std::string_view record);

// The event as it goes to the console: a record separator, kind, payload, newline.
std::string event_line(const Event &event);

} // namespace modem_device
