// SPDX-License-Identifier: BSD-3-Clause
// The kernel's process events: the daemon's start and end, the services' and voice server's ends.
#pragma once

#include "agent.h"

namespace rig::device {

void read_proc_events(Relayed &relayed, Daemon &daemon, Services &services);
// The daemon's pidfd became readable: its last thread has gone.
void read_daemon_pidfd(Daemon &daemon);

} // namespace rig::device
