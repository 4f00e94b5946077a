// SPDX-License-Identifier: BSD-3-Clause
// What every program of the rig that starts processes or waits for signals does the same way.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rig::common {

// STRINGS as exec's argv or envp: pointers into them, null-terminated, valid while they are.
std::vector<char *> exec_strings(const std::vector<std::string> &strings);

// What a spawned child does before and instead of its program.
struct SpawnSteps {
    std::function<bool()> prepare;                 // in the child before the exec; false: exit 126
    std::function<void(int)> exec_failed;          // in the child, with errno, before it exits 127
    const std::vector<std::string> *env = nullptr; // the caller's environment when null
};

// Forks a child with default signals (reset_signals) that runs STEPS.prepare and execs PATH
// with ARGV; the child's pid, or -1 with errno set.
pid_t spawn(const std::string &path, const std::vector<std::string> &argv,
            const SpawnSteps &steps = {});

// Undoes in a child, before it execs, what it inherits of its parent's signals and exec would
// keep: none blocked, and none ignored (an ignored SIGPIPE would outlive the exec).
void reset_signals();

// Blocks SIGNALS, so that only the descriptor sees them, and returns a close-on-exec,
// non-blocking signalfd for them; -1 when it cannot be made (errno says why).
int blocked_signals_fd(std::initializer_list<int> signals);

} // namespace rig::common
