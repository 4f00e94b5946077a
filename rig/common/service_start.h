// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services being started, on either device: done once each has said service-start,
// or once kServiceStartLimitMs is up, with the missing ones named.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace rig::common {

struct ServiceStart {
    bool active = false;
    bool boot = false;   // the device's own start: ready follows, not an answer
    std::string started; // " NAME..." as restart-services answers it
    std::set<std::string> awaited;
    int64_t deadline_ms = 0;
};

// Begins the start of NAMES, just started, at NOW_MS; true when it is done already (none).
bool begin_service_start(ServiceStart &start, bool boot, const std::vector<std::string> &names,
                         int64_t now_ms);

// Notes that NAME is up (its service-start and then its fds are out); true when that was the
// last one awaited.
bool service_start_reported(ServiceStart &start, const std::string &name);

// Once the limit is up at NOW_MS, ends the start and says which did not come; "" before.
std::string service_start_overdue(ServiceStart &start, int64_t now_ms);

// Milliseconds from NOW_MS to the start's limit (0 when past), or -1 when none is going on.
int service_start_wait_ms(const ServiceStart &start, int64_t now_ms);

} // namespace rig::common
