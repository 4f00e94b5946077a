// SPDX-License-Identifier: BSD-3-Clause
// The datagrams the stand-ins (and the simulator's namespace init) send to their device: one
// text each, "KIND PAYLOAD", KIND being the event kind it becomes. Both devices send and read
// them with these functions.
#pragma once

#include "common/services.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace rig::standins {

inline constexpr const char *kSockEnv = "MODEM_SIM_SOCK";
inline constexpr const char *kRundirEnv = "MODEM_SIM_RUNDIR";
inline constexpr const char *kBusyboxEnv = "MODEM_SIM_BUSYBOX";
inline constexpr const char *kReadyFdEnv = "MODEM_SIM_READY_FD";

// Where the stand-ins send their datagrams and keep their files on the booted device, whose
// fixed init environment cannot name them as the simulator does.
inline constexpr const char *kDeviceRundir = "/run/modem-device";
inline constexpr char kDeviceSock[] = "/run/modem-device/events.sock";
// Where the booted device's image installs the stand-in services.
inline constexpr const char *kDeviceServiceDir = "/usr/sbin";

// Sends one datagram to the socket named in MODEM_SIM_SOCK, or the booted device's; false (with a
// stderr line) on failure.
bool send_datagram(const std::string &text);

// A datagram as read: its kind, the payload after it, the payload's words, and its sender's pid
// as the reader's pid namespace sees it.
struct Datagram {
    std::string kind;
    std::string payload;
    std::vector<std::string> words;
    pid_t sender = 0;
};

// Bound at PATH (any file there replaced), non-blocking, close-on-exec, passing the senders'
// credentials; -1 with errno set.
int open_datagram_socket(const std::string &path);

// The next datagram waiting on SOCK; false when none waits.
bool receive_datagram(int sock, Datagram &datagram);

// This process's open descriptors as "fd=target" words, without skip_fd and the listing's own.
std::string fd_list(int skip_fd);

} // namespace rig::standins
