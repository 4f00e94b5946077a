// SPDX-License-Identifier: BSD-3-Clause
// The datagram socket in the run dir where the stand-ins and the namespace init report.
#pragma once

#include <string>
#include <sys/types.h>

namespace rig::sim {

// Bound at RUNDIR/events.sock, non-blocking, passing the senders' credentials; -1 after a line.
int open_report_socket(const std::string &rundir);

// The next waiting report and its sender's host pid; false when none waits.
bool receive_report(int sock, std::string &message, pid_t &sender);

} // namespace rig::sim
