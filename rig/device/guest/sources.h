// SPDX-License-Identifier: BSD-3-Clause
// What the guest agent watches and where: each opener returns a non-blocking descriptor, or -1
// after a note saying why.
#pragma once

#include <string>
#include <vector>

namespace rig::device {

inline constexpr const char *kDriverDir = "/sys/kernel/debug/modem_rproc_standin";
// Where the image holds the daemon under test, which the device's init file runs.
inline constexpr const char *kDaemonPath = "/usr/sbin/modem-watchdog";

// A file of the stand-in driver's debugfs directory.
std::string driver_path(const char *leaf);

int open_driver_events();
// /dev/kmsg from its end, or -1 without a note when the device has none.
int open_kmsg();
// An inotify descriptor that becomes readable within every write() to /dev/kmsg.
int watch_kmsg_writes();
// The kernel's process events connector, listening.
int open_proc_events();
// A fanotify descriptor that tells each process that opens the daemon's file to execute it: an
// ELF, a script (before its interpreter) or a wrapper alike.
int watch_daemon_execs();
// The stand-ins' datagram socket, in the device's run dir.
int open_datagrams();
// A signalfd for SIGCHLD, which it blocks.
int open_children_signal();
// The control port's node, once virtio_console has been told of it; -1 without a note until then.
int open_control_port();

} // namespace rig::device
