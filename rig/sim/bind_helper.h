// SPDX-License-Identifier: BSD-3-Clause
// The stand-ins' bind mounts, made while the simulator answers its own FUSE mount.
#pragma once

#include "mounts.h"

namespace rig::sim {

// Binds need path lookups on our own FUSE mount, so a child does them while we answer.
bool bind_with_helper(const MountPlan &plan);

} // namespace rig::sim
