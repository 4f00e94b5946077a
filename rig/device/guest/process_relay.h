// SPDX-License-Identifier: BSD-3-Clause
// The kernel's process events: the daemon's start and end, the services' and voice server's ends.
#pragma once

#include "agent.h"

namespace rig::device {

void read_proc_events(Relayed &relayed, Daemon &daemon, Services &services);
// Opens of the daemon's file to execute it: the process that will be the daemon once its exec
// is done, or that ends without one (daemon-exec-failed).
void read_daemon_execs(Relayed &relayed, Daemon &daemon);
// The daemon's pidfd became readable: its last thread has gone.
void read_daemon_pidfd(Daemon &daemon);

} // namespace rig::device
