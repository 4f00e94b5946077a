// SPDX-License-Identifier: BSD-3-Clause
// The kernel command line that tells the guest's init which device to set up.
#pragma once

#include "options/options.h"

#include <string>

namespace rig::device {

// FRAME_TOKEN starts each of the agent's events on the console (console_frame.h); HOLD has the
// agent wait where the machine is saved (hold.h).
std::string kernel_command_line(const options::Options &opts, const std::string &frame_token,
                                bool hold);

} // namespace rig::device
