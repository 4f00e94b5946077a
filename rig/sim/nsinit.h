// SPDX-License-Identifier: BSD-3-Clause
// Process 1 of the simulator's pid namespace: starts the stand-ins and the daemon, reaps all.
#pragma once

#include <string>
#include <vector>

namespace rig::sim {

struct NsInitConfig {
    std::string rundir;
    std::vector<std::string> services;    // stand-in services to run
    std::string daemon_path;              // resolved executable
    std::vector<std::string> daemon_argv; // as given
    std::vector<std::string> daemon_env;  // KEY=VALUE
    std::vector<std::string> standin_env; // KEY=VALUE
    std::string cgroup_procs;             // empty: no pids cgroup
    int ctl_fd = -1;                      // commands from the simulator; EOF means quit
    int out_fd = -1;                      // daemon stdout
    int err_fd = -1;                      // daemon stderr
};

[[noreturn]] void ns_init_main(const NsInitConfig &cfg);

} // namespace rig::sim
