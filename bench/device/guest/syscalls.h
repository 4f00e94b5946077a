// SPDX-License-Identifier: BSD-3-Clause
// A system call counter of the guest's own (BusyBox has no strace): a traced child that follows
// every task of the processes given, and the children they start, and counts the calls entered.
#pragma once

#include <sys/types.h>
#include <vector>

namespace device_bench {

struct Counter {
    pid_t tracer = -1;
    int ready = -1;
    int result = -1;
};

// Starts the tracer on every task of pids and returns once all are attached; false after a
// line on stderr.
bool start_counting(const std::vector<pid_t> &pids, Counter &counter);

// Counts from now on: a task attached while asleep in a call restarts it, which is not to count.
bool mark_counting(Counter &counter);

// Ends the tracer, which leaves the tasks running, and returns the calls entered since the mark;
// -1 after a line on stderr.
long stop_counting(Counter &counter);

} // namespace device_bench
