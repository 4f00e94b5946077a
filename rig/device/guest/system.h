// SPDX-License-Identifier: BSD-3-Clause
// What the guest agent asks of the system it runs on.
#pragma once

#include <string>

namespace rig::device {

inline constexpr char kKernelCmdline[] = "/proc/cmdline";

// The kernel command line, for the device's options; a note and "" if it cannot be read.
std::string kernel_cmdline();

// SCHED_FIFO and locked memory, so that the agent runs as soon as it is woken.
void set_realtime();

// In a child between fork and exec (common::spawn's prepare): the stdin the agent's children
// start with, /dev/null.
bool prepare_child();

} // namespace rig::device
