// SPDX-License-Identifier: BSD-3-Clause
// Starting the pid namespace's init, which starts the stand-ins and then the daemon.
#pragma once

#include "daemon_pipes.h"
#include "mounts.h"
#include "options/options.h"
#include "preflight.h"

#include <string>
#include <sys/types.h>

namespace rig::sim {

using namespace protocol;

struct NsInit {
    pid_t pid = -1;
    int control = -1; // write end of its control pipe: "restart" lines; closing it ends all
};

// Forks the init into a new pid namespace, the daemon's output pipes into OUTPUT; false after a
// line on stderr.
bool start_ns_init(const options::Options &opts, const Tools &tools, const MountPlan &plan,
                   const std::string &cgroup_dir, NsInit &init, DaemonPipes &output);

// Closing the control pipe makes the namespace init kill everything and exit.
void close_ns_control(NsInit &init);

} // namespace rig::sim
