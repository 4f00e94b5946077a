// SPDX-License-Identifier: BSD-3-Clause
// modem.threads_max=N: a pids cgroup holding init and the daemon init starts which, while the
// daemon runs, allows them N tasks, so that N=2 refuses the daemon its thread. The limit waits
// for the daemon's exec, since an init file that forks on its way there (a shell, a sleep)
// needs more tasks; and it is set by a write that does not sleep, so that it is in place before
// the daemon runs. A migration would sleep: a daemon started from elsewhere stays out.
#pragma once

#include <sys/types.h>

namespace rig::device {

// Mounts cgroup2, enables pids and moves PID 1 into a fresh group with no limit yet; returns
// the group's pids.max, open for writing, or -1 after a note.
int make_pids_group();

// Writes "max" or a number to pids.max.
void set_pids_limit(int pids_max, const char *limit);

// Whether the process is in the group; false, with a note, when it is not.
bool check_in_pids_group(pid_t pid);

} // namespace rig::device
