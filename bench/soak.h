// SPDX-License-Identifier: BSD-3-Clause
// The daemon's soaks on the simulated device: a clean run, one with faults mixed in, and one
// without killall, each checked for every report logged and nothing leaked.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct SoakPlan {
    size_t zeros = 0;
    size_t restarts = 0;
    size_t fault_cycles = 0; // each: a read error, an empty read, a refused kmsg, a failing command
    size_t zeros_per_cycle = 0;   // "0" reports between faults
    bool without_killall = false; // the simulator has no killall: every command fails
    // VmRSS growth allowed: an emulator's own translation cache grows as new paths run.
    long rss_slack_kib = 0;
};

struct SoakResult {
    bool ran = false;
    bool skipped = false;
    std::string skip_reason;
    std::vector<std::string> failures; // empty when nothing was lost
    size_t reports = 0;
    long fds_start = -1, fds_end = -1, rss_start = -1, rss_end = -1;
};

SoakResult soak(const std::string &sim_path, const std::vector<std::string> &command,
                const SoakPlan &plan);

} // namespace bench
