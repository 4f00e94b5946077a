// SPDX-License-Identifier: BSD-3-Clause
// The simulator's private mount (and, when not root, user) namespace and its run dir there.
#pragma once

#include <string>

namespace rig::sim {

// Unshares the namespaces and makes / private; false after a cannot-run line.
bool enter_private_namespaces();

// Makes /tmp/modem-sim.<pid>.XXXXXX with a tmpfs on it; false after a cannot-run line.
bool make_rundir(int sweeper, std::string &rundir);

// Unmounts and removes it; a line on stderr if it cannot be removed.
void remove_rundir(const std::string &rundir);

} // namespace rig::sim
