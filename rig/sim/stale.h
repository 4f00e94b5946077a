// SPDX-License-Identifier: BSD-3-Clause
// What the simulator leaves outside its namespaces: directories named after its pid, removed by
// a sweeper once it is gone, or at the next start if the sweeper was killed too.
#pragma once

#include <string>

namespace rig::sim {

// Removes each empty directory in base named "modem-sim.<pid>..." whose simulator is gone.
void remove_stale_dirs(const std::string &base);

// Forks, before any namespace is entered, a process that removes the directories named by
// sweep_at_exit once this process has ended, however it ended. Returns the descriptor that
// names them to it; -1, with a line, on failure.
int start_sweeper();

// Hands dir to the sweeper; the simulator still removes it itself on an orderly end.
void sweep_at_exit(int sweeper, const std::string &dir);

} // namespace rig::sim