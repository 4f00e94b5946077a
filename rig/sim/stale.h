// SPDX-License-Identifier: BSD-3-Clause
// What a SIGKILLed simulator leaves behind: directories named after its pid.
#pragma once

#include <string>

namespace modem_sim {

// Removes each empty directory in base named "modem-sim.<pid>..." whose simulator is gone.
void remove_stale_dirs(const std::string &base);

} // namespace modem_sim
