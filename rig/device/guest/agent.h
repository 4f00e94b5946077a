// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's state, shared by its event relays (agent.cpp) and its commands
// (commands.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace modem_device {

// A run command's shell; answered once it has exited.
struct Run {
    pid_t pid = 0;
    int out = -1;
    std::string output;
    int64_t deadline = 0;
    bool timed_out = false;
};

// Services being started; answered, or at boot followed by ready, once each has reported.
struct Restart {
    bool active = false;
    bool boot = false;
    std::string started;
    std::set<std::string> awaited;
    int64_t deadline = 0;
};

struct Agent {
    int driver = -1;
    std::string driver_lines;
    int kmsg = -1;
    int kmsg_writes = -1;
    int proc = -1;
    int reports = -1;
    int children = -1;
    int port = -1;
    int64_t port_retry_at = 0;
    std::string commands;
    bool quitting = false;
    std::vector<std::string> services;
    // modem.threads_max: the daemon's task limit, and its group's pids.max (-1: no limit).
    int threads_max = 0;
    int pids_max = -1;
    std::map<pid_t, std::string> running;
    pid_t daemon = 0;
    // The daemon's end: its main thread's status, told once its last thread has gone too.
    int daemon_pidfd = -1;
    std::string daemon_status;
    pid_t voice = 0;
    Run run;
    Restart restart;
};

int64_t now_ms();

} // namespace modem_device
