// SPDX-License-Identifier: BSD-3-Clause
// What the stand-ins and the namespace init send to the simulator's event socket.
#pragma once

#include "protocol/services.h"

#include <string>
#include <vector>

namespace rig::standins {

inline constexpr const char *kSockEnv = "MODEM_SIM_SOCK";
inline constexpr const char *kRundirEnv = "MODEM_SIM_RUNDIR";
inline constexpr const char *kBusyboxEnv = "MODEM_SIM_BUSYBOX";
inline constexpr const char *kReadyFdEnv = "MODEM_SIM_READY_FD";

// Where the stand-ins report and keep their files on the booted device, whose fixed init
// environment cannot name them as the simulator does.
inline constexpr const char *kDeviceRundir = "/run/modem-device";
inline constexpr char kDeviceSock[] = "/run/modem-device/events.sock";
// Where the booted device's image installs the stand-in services.
inline constexpr const char *kDeviceServiceDir = "/usr/sbin";

// Sends one datagram to the socket named in MODEM_SIM_SOCK; false (with a stderr line) on failure.
bool send_report(const std::string &message);

// This process's open descriptors as "fd=target" words, without skip_fd and the listing's own.
std::string fd_list(int skip_fd);

} // namespace rig::standins
