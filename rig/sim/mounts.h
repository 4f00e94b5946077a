// SPDX-License-Identifier: BSD-3-Clause
// The private mounts that put stand-ins at the paths the daemon uses.
#pragma once

#include "options/options.h"

#include <string>

namespace rig::sim {

using namespace protocol;

struct MountPlan {
    std::string rundir;      // private tmpfs holding dev/, initd/, bin/, svc/, fuse/
    std::string standin_exe; // modem-sim-standin, target of every stand-in link
    std::string shell;       // BusyBox, bound over /bin/sh: the daemon's system() runs it
    bool attr_present = true;
    options::KmsgMode kmsg = options::KmsgMode::Fuse;
    bool killall = true;
};

// Prepares rundir's tree (links, dirs); run before the FUSE mount.
bool prepare_rundir(const MountPlan &plan);

// Binds everything over /dev, /sys/class, /etc/init.d and /bin/sh; needs the FUSE server answering.
bool bind_standins(const MountPlan &plan);

} // namespace rig::sim
