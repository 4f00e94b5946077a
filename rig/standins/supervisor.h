// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services' supervisor, the same on either device and in the device bench's guest:
// which to start, starting one, and the start, done once each is up or once kServiceStartLimitMs
// is up, with the missing ones named. A service is up once its fds datagram is in; a stand-in
// sends that right after its service-start, so a start waits for nothing else. Each device's
// backend says how the end is told and where the datagrams come from.
#pragma once

#include "common/process.h"
#include "datagram.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rig::standins {

// How a device tells a start's end: at boot, READY, with a note naming the services that did
// not come ("" when all did); for restart-services, ANSWER: ok with the names started (" a b"),
// or not with why.
struct StartEnd {
    std::function<void(const std::string &note)> ready;
    std::function<void(bool ok, const std::string &text)> answer;
};

struct ServiceStart {
    StartEnd end; // the device's, kept from one start to the next
    bool active = false;
    bool boot = false;   // the device's own start: ready follows, not an answer
    std::string started; // " NAME..." as restart-services answers it
    std::set<std::string> awaited;
    int64_t deadline_ms = 0;
};

// The names of WANTED that RUNNING says are not running, in WANTED's order.
std::vector<std::string> missing_services(const std::vector<std::string> &wanted,
                                          const std::function<bool(const std::string &)> &running);

// Starts the stand-in DIR/NAME with NAME as its argv[0] (BusyBox killall finds a name longer
// than the kernel's comm through it), STEPS as common::spawn takes them; TELL says why it could
// not (a failed exec from the child). Its pid, or -1.
pid_t spawn_service(const std::string &dir, const std::string &name,
                    const common::SpawnSteps &steps,
                    const std::function<void(const std::string &)> &tell);

// Begins the start of NAMES, just started, at NOW_MS; true when it is done already (none), which
// the caller tells as its device does.
bool begin_service_start(ServiceStart &start, bool boot, const std::vector<std::string> &names,
                         int64_t now_ms);

// Takes DATAGRAM, already told as its event: a service's fds ends its wait, and the start's end
// is told once that was the last one awaited.
void take_service_datagram(ServiceStart &start, const Datagram &datagram);

// Once the limit is up at NOW_MS, ends the start and tells it, naming those that did not come.
void check_service_start(ServiceStart &start, int64_t now_ms);

// Tells the end of START, done, or OVERDUE with why.
void tell_start_end(const ServiceStart &start, const std::string &overdue = "");

// Milliseconds from NOW_MS to the start's limit (0 when past), or -1 when none is going on.
int service_start_wait_ms(const ServiceStart &start, int64_t now_ms);

} // namespace rig::standins
