// SPDX-License-Identifier: BSD-3-Clause
// /proc readings of a host pid: -1 (or false) when the process is gone or the file unreadable.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct ProcCpu {
    double self_s = 0;     // utime+stime
    double children_s = 0; // cutime+cstime of reaped children
};
bool read_cpu(pid_t pid, ProcCpu &cpu);
long status_kib(pid_t pid, const char *field_name); // "VmHWM", "VmRSS"
long status_value(pid_t pid, const char *name);     // "Threads"
long fd_count(pid_t pid);
long context_switches(pid_t pid); // voluntary+nonvoluntary of every task
// The same summed over the status files in the text, one task's or many read at once; -1 when it
// holds none.
long context_switches_in(const std::string &status_text);
// The path of one file of each of the process's tasks, /proc/<pid>/task/<tid>/<name>; none when
// the process is gone.
std::vector<std::string> task_files(pid_t pid, const char *name);

} // namespace bench
