// SPDX-License-Identifier: BSD-3-Clause
#include "supervisor.h"

#include "common/services.h"
#include "protocol/event_kinds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace rig::standins {

std::vector<std::string> missing_services(const std::vector<std::string> &wanted,
                                          const std::function<bool(const std::string &)> &running)
{
    std::vector<std::string> missing;
    std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(missing),
                 [&running](const std::string &name) { return !running(name); });
    return missing;
}

pid_t spawn_service(const std::string &dir, const std::string &name,
                    const common::SpawnSteps &steps,
                    const std::function<void(const std::string &)> &tell)
{
    const std::string path = dir + "/" + name;
    common::SpawnSteps own = steps;
    own.exec_failed = [&path, &tell](int err) { tell("exec " + path + ": " + std::strerror(err)); };
    const pid_t pid = common::spawn(path, {name}, own);
    if (pid < 0)
        tell("fork for " + name + ": " + std::strerror(errno));
    return pid;
}

bool begin_service_start(ServiceStart &start, bool boot, const std::vector<std::string> &names,
                         int64_t now_ms)
{
    StartEnd end = std::move(start.end);
    start = ServiceStart{};
    start.end = std::move(end);
    start.boot = boot;
    start.deadline_ms = now_ms + common::kServiceStartLimitMs;
    for (const std::string &name : names) {
        start.awaited.insert(name);
        start.started += " " + name;
    }
    start.active = !start.awaited.empty();
    return !start.active;
}

void take_service_datagram(ServiceStart &start, const Datagram &datagram)
{
    if (!start.active || datagram.kind != protocol::kind::kFds || datagram.words.empty() ||
        start.awaited.erase(datagram.words[0]) == 0 || !start.awaited.empty())
        return;
    start.active = false;
    tell_start_end(start);
}

void check_service_start(ServiceStart &start, int64_t now_ms)
{
    if (!start.active || now_ms < start.deadline_ms)
        return;
    std::string missing;
    for (const std::string &name : start.awaited)
        missing += " " + name;
    start.active = false;
    start.awaited.clear();
    tell_start_end(start, "not up within " + std::to_string(common::kServiceStartLimitMs / 1000) +
                              " s (no fds):" + missing);
}

void tell_start_end(const ServiceStart &start, const std::string &overdue)
{
    if (start.boot)
        start.end.ready(overdue);
    else
        start.end.answer(overdue.empty(), overdue.empty() ? start.started : overdue);
}

int service_start_wait_ms(const ServiceStart &start, int64_t now_ms)
{
    if (!start.active)
        return -1;
    return now_ms >= start.deadline_ms ? 0 : static_cast<int>(start.deadline_ms - now_ms);
}

} // namespace rig::standins
