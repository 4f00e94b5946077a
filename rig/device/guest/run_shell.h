// SPDX-License-Identifier: BSD-3-Clause
// The run command's shell: started, its output gathered, answered once it has exited.
#pragma once

#include "agent.h"
#include "protocol/dispatch.h"

#include <cstdint>
#include <string>

namespace rig::device {

// Later, with the answer to come when the shell exits; Failed when it cannot start.
protocol::Outcome start_run(Run &run, const std::string &command);
void drain_run_output(Run &run);
// Reaps the agent's children; the run's shell gets its answer.
void reap_children(const Relayed &relayed, Run &run);
// Kills a shell that has had its time, with whatever it started.
void check_run_deadline(Run &run, int64_t now);

} // namespace rig::device
