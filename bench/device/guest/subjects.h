// SPDX-License-Identifier: BSD-3-Clause
// The watchdogs and floors measured in the guest, and how the bench takes turns with them: one
// reads the attribute at a time, the others stopped.
#pragma once

#include "feed.h"
#include "subject_table.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace device_bench {

struct Subject {
    std::string name;
    bench::Kind kind;
    // The command started for it; empty for the daemon, which the image's init starts.
    std::vector<std::string> argv;
    pid_t pid = -1;
};

// The daemon's pid once init has started it and it waits in its read; -1 after a line on
// stderr.
pid_t wait_for_daemon();

// Ends the guest agent, so that nothing else reads the driver's events or wakes per report.
bool stop_agent();

// Starts the subject in a session of its own, its output on the console as the daemon's, and
// waits until it reads; false after a line on stderr.
bool start_subject(Feed &feed, Subject &subject);

// Stops it, and waits until its read has given way.
bool pause_subject(Feed &feed, const Subject &subject);
// Lets it go on, and waits until it reads again.
bool resume_subject(Feed &feed, const Subject &subject);

// Its CPU so far in ns: its threads' run time, and its reaped children's to the clock tick; -1
// after a line on stderr.
int64_t cpu_ns(const Subject &subject);

// The processes of its session: it, and a reader it has started.
std::vector<pid_t> subject_processes(const Subject &subject);

// Starts the three services a recovery ends, and waits until each is up.
bool start_services(Feed &feed);

} // namespace device_bench
