// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services the agent starts, at boot and for restart-services.
#pragma once

#include "agent.h"

#include <string>

namespace rig::device {

// Starts each wanted service that is not running, awaited by the stand-ins' supervisor: at boot,
// says ready once all are up, else answers restart-services then. False when none was to start
// (then a boot is ready at once).
bool start_missing_services(Services &services, bool boot);
// A service's own service-start report.
void service_started(Services &services, pid_t pid, const std::string &name);

} // namespace rig::device
