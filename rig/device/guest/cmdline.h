// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options as the guest has them: read from the kernel command line by the
// codec the host writes it with (options/kernel_words.h), for the agent and, through
// shell_options, for the image's init and rcS.
#pragma once

#include "options/kernel_words.h"

#include <string>
#include <string_view>
#include <vector>

namespace rig::device {

// The booted device's defaults, then CMDLINE's words; PROBLEMS gets a line for each word whose
// value was not taken.
options::GuestBoot guest_boot(std::string_view cmdline, std::vector<std::string> &problems);

// What the image's shell scripts act on, as assignments for them to source, each value quoted.
std::string shell_options(const options::GuestBoot &boot);

} // namespace rig::device
