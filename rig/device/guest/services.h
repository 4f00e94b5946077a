// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services the agent starts, at boot and for restart-services.
#pragma once

#include "agent.h"

#include <cstdint>
#include <string>

namespace rig::device {

// Starts each wanted service that is not running; at boot, says ready once all are up, else
// answers restart-services then. False when none was to start (then a boot is ready at once).
bool start_missing_services(Services &services, bool boot);
// A service's own service-start report.
void service_started(Services &services, pid_t pid, const std::string &name);
// A stand-in's fds datagram, which follows its service-start: a service is up once both are out.
void service_listed(Services &services, const std::string &who);
// Gives up on the services not yet reported once the start's time is up.
void check_start_deadline(Services &services, int64_t now);

} // namespace rig::device
