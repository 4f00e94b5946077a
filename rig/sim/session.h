// SPDX-License-Identifier: BSD-3-Clause
// One run of the simulator: what it was asked, what it set up, and where each part stands.
#pragma once

#include "daemon_pipes.h"
#include "datagrams.h"
#include "mounts.h"
#include "ns_start.h"
#include "options/options.h"
#include "preflight.h"
#include "protocol/device_loop.h"
#include "standins/supervisor.h"

#include <string>

namespace rig::sim {

using namespace protocol;

struct Session {
    options::Options opts;
    Tools tools;
    MountPlan plan;
    std::string cgroup_dir;
    int sweeper = -1;   // names to the sweeper what outlives the simulator
    int datagrams = -1; // the stand-ins' datagram socket
    int signals = -1;   // signalfd: SIGTERM, SIGINT, SIGHUP, SIGCHLD
    NsInit init;
    DaemonPipes output;
    Roles roles;
    standins::ServiceStart starting; // the stand-in services being started
    DeviceLoop loop; // the caller's commands, the start, the teardown and the exit status
};

} // namespace rig::sim
