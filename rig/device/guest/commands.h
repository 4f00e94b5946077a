// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's commands and the services and shells they start (commands.cpp).
#pragma once

#include "agent.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace modem_device {

// Starts each wanted service that is not running; at boot, says ready once all have reported.
void start_missing_services(Agent &agent, bool boot);
// A service's own service-start report.
void service_started(Agent &agent, pid_t pid, const std::string &name);
// Carries out the commands received, in order, up to one whose answer has to wait.
void handle_commands(Agent &agent);
void drain_run_output(Agent &agent);
void reap_children(Agent &agent);
// Gives up on what a waiting command waits for once its time is up.
void check_command_deadlines(Agent &agent);
// When check_command_deadlines has something to do next; -1 for never.
int64_t command_deadline(const Agent &agent);

} // namespace modem_device
