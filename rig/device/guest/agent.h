// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's state, one struct per job, all held by main and passed to each part.
#pragma once

#include "protocol/command_queue.h"
#include "protocol/lines.h"
#include "protocol/roles.h"
#include "standins/supervisor.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rig::device {

// The kernel's and the stand-ins' streams the agent relays as events.
struct Relayed {
    int driver = -1;
    protocol::LineBuffer driver_lines; // an unfinished line of the driver's events
    int kmsg = -1;
    int kmsg_writes = -1;  // readable within every write() to /dev/kmsg
    int proc = -1;         // the kernel's process events
    int daemon_execs = -1; // fanotify: opens of the daemon's file to execute it
    int datagrams = -1;    // the stand-ins' datagrams
    int children = -1;     // SIGCHLD
};

// The host's control port and the commands read from it, not yet carried out.
struct ControlPort {
    int fd = -1;
    int64_t retry_at = 0;
    protocol::CommandQueue commands;
};

struct Services {
    std::vector<std::string> wanted;
    protocol::Roles running; // the services, and the voice server the daemon started
    standins::ServiceStart starting;
};

// The daemon, as the process events show it.
struct Daemon {
    pid_t pid = 0;
    // The process that opened the daemon's file to execute it: the daemon once its exec is done.
    pid_t opening = 0;
    // Its end: its main thread's status, told once its last thread has gone too.
    int pidfd = -1;
    std::string status;
    // modem.threads_max: the daemon's task limit, and its group's pids.max (-1: no limit).
    int threads_max = 0;
    int pids_max = -1;
};

// A run command's shell; answered once it has exited.
struct Run {
    pid_t pid = 0;
    int out = -1;
    std::string output;
    int64_t deadline = 0;
    bool timed_out = false;
};

struct Agent {
    Relayed relayed;
    ControlPort port;
    Services services;
    Daemon daemon;
    Run run;
};

int64_t now_ms();

} // namespace rig::device
