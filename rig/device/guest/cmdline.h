// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's part of the kernel command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rig::device {

// The stand-in services to run: all but those modem.no_service=NAME[,NAME...] names.
std::vector<std::string> services_wanted_by(std::string_view cmdline);

// modem.threads_max=N: N, from 1 to kThreadsMaxMost; 0 without the option, -1 for another value.
int threads_max_of(std::string_view cmdline);

// modem.frame=TOKEN: the token that starts each event on the console; "" without it.
std::string frame_token_of(std::string_view cmdline);

// False with modem.attr=absent: the stand-in driver is not loaded, so there is no tavo_state.
bool attr_present_by(std::string_view cmdline);

} // namespace rig::device
