// SPDX-License-Identifier: BSD-3-Clause
// A pids cgroup that caps how many tasks (threads included) the daemon may have.
#pragma once

#include <string>

namespace rig::sim {

// Creates the group with pids.max = max; dir gets its path. Prints one line and fails otherwise.
bool cgroup_create(int sweeper, int max, std::string &dir);
void cgroup_remove(const std::string &dir);

} // namespace rig::sim