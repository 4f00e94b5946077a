// SPDX-License-Identifier: BSD-3-Clause
// What the guest bench hears: the stand-in driver's debugfs events and the stand-ins' datagrams,
// each line timed on arrival by the rig's clock (rig::protocol::usec_since_start), in µs.
#pragma once

#include "protocol/lines.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace device_bench {

struct Feed {
    int post = -1;
    int driver = -1;
    int datagrams = -1;
    rig::protocol::LineBuffer partial;
    std::deque<std::string> driver_lines;
};

// Opens the driver's post and events files and binds the stand-ins' socket in place of the
// agent's; false after a line on stderr.
bool open_feed(Feed &feed);

// Posts one data report; false after a line on stderr.
bool post_report(Feed &feed, const std::string &text);

// Waits for the driver's next line that starts with kind (an earlier line of another kind is
// dropped); false after a line on stderr when none comes in time.
bool wait_driver(Feed &feed, const std::string &kind);

// Waits for the stand-ins' next datagram of that kind (one of protocol/event_kinds.h) and tells
// when it came (the driver's lines meanwhile are kept); false after a line on stderr when none
// comes in time.
bool wait_datagram(Feed &feed, const std::string &kind, int64_t &at_us);

// Waits until each of the stand-in services NAMES, just started, is up, by the rig's supervisor
// (standins/supervisor.h: its fds, within the limit); false after a line on stderr naming those
// that did not come.
bool wait_services_up(Feed &feed, const std::vector<std::string> &names);

// Drops the datagrams already come, the tail of the last recovery.
void drop_datagrams(const Feed &feed);

} // namespace device_bench
