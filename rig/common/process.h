// SPDX-License-Identifier: BSD-3-Clause
// What every program of the rig that starts processes or waits for signals does the same way.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace rig::common {

// STRINGS as exec's argv or envp: pointers into them, null-terminated, valid while they are.
std::vector<char *> exec_strings(const std::vector<std::string> &strings);

// Undoes in a child, before it execs, what it inherits of its parent's signals and exec would
// keep: none blocked, and none ignored (an ignored SIGPIPE would outlive the exec).
void reset_signals();

// Blocks SIGNALS, so that only the descriptor sees them, and returns a close-on-exec,
// non-blocking signalfd for them; -1 when it cannot be made (errno says why).
int blocked_signals_fd(std::initializer_list<int> signals);

} // namespace rig::common
