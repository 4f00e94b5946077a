// SPDX-License-Identifier: BSD-3-Clause
#include "service_start.h"

#include "services.h"

namespace rig::common {

bool begin_service_start(ServiceStart &start, bool boot, const std::vector<std::string> &names,
                         int64_t now_ms)
{
    start = ServiceStart{};
    start.active = true;
    start.boot = boot;
    start.deadline_ms = now_ms + kServiceStartLimitMs;
    for (const std::string &name : names) {
        start.awaited.insert(name);
        start.started += " " + name;
    }
    start.active = !start.awaited.empty();
    return !start.active;
}

bool service_start_reported(ServiceStart &start, const std::string &name)
{
    if (!start.active || start.awaited.erase(name) == 0 || !start.awaited.empty())
        return false;
    start.active = false;
    return true;
}

std::string service_start_overdue(ServiceStart &start, int64_t now_ms)
{
    if (!start.active || now_ms < start.deadline_ms)
        return "";
    std::string missing;
    for (const std::string &name : start.awaited)
        missing += " " + name;
    start.active = false;
    start.awaited.clear();
    return "not up within " + std::to_string(kServiceStartLimitMs / 1000) +
           " s (service-start, then fds):" + missing;
}

void tell_start_end(const ServiceStart &start, const std::string &overdue, const StartEnd &end)
{
    if (start.boot)
        end.ready(overdue);
    else
        end.answer(overdue.empty(), overdue.empty() ? start.started : overdue);
}

int service_start_wait_ms(const ServiceStart &start, int64_t now_ms)
{
    if (!start.active)
        return -1;
    return now_ms >= start.deadline_ms ? 0 : static_cast<int>(start.deadline_ms - now_ms);
}

} // namespace rig::common
