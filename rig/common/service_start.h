// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services being started, on either device: done once each is up (its
// service-start and then its fds are out), or once kServiceStartLimitMs is up, with the missing
// ones named; and how the end is told, the same on both.
#pragma once

#include <cstdint>
#include <functional>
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

// Notes that NAME is up (its fds, which follows its service-start, is out); true when that was
// the last one awaited.
bool service_start_reported(ServiceStart &start, const std::string &name);

// Once the limit is up at NOW_MS, ends the start and says which did not come; "" before.
std::string service_start_overdue(ServiceStart &start, int64_t now_ms);

// How a device tells a start's end: at boot, READY, with a note naming the services that did
// not come ("" when all did); for restart-services, ANSWER: ok with the names started (" a b"),
// or not with why.
struct StartEnd {
    std::function<void(const std::string &note)> ready;
    std::function<void(bool ok, const std::string &text)> answer;
};

// Tells the end of START, done, or OVERDUE with service_start_overdue's text.
void tell_start_end(const ServiceStart &start, const std::string &overdue, const StartEnd &end);

// Milliseconds from NOW_MS to the start's limit (0 when past), or -1 when none is going on.
int service_start_wait_ms(const ServiceStart &start, int64_t now_ms);

} // namespace rig::common
