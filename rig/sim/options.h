// SPDX-License-Identifier: BSD-3-Clause
// Command-line options of modem-sim.
#pragma once

#include "mounts.h"

#include <string>
#include <vector>

namespace modem_sim {

struct Options {
    bool attr_present = true;
    KmsgMode kmsg = KmsgMode::Fuse;
    bool killall = true;
    std::vector<std::string> no_service;
    int threads_max = 0; // 0: no pids cgroup
    bool interactive = false;
    std::vector<std::string> command;
};

// Parses argv; on error prints one tagged line and returns false.
bool parse_options(int argc, char **argv, Options &opts);
void print_usage();

} // namespace modem_sim
