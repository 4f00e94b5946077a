// SPDX-License-Identifier: BSD-3-Clause
// The books check: what a session was sent against what its tally says arrived.
#pragma once

#include <string>
#include <vector>

#include "tally.h"

namespace bench {

// What a session was sent, to check its books against.
struct Expect {
    size_t zeros = 0;            // "0\n" reports, those read while kmsg refused included
    size_t restarts = 0;         // "1\n" reports
    size_t failing_restarts = 0; // of those, with no stand-in running to end
    size_t read_errors = 0;
    size_t empty_reads = 0;
    size_t refused = 0;     // reports read while opening kmsg failed
    size_t interrupted = 0; // reads answered EINTR, which the watchdog logs as failed reads
    bool without_killall = false;
};

// Appends each way the session falls short of what was sent to failures.
void check_books(const Tally &t, const Expect &e, std::vector<std::string> &failures);

} // namespace bench
