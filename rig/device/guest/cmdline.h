// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options, as the host writes them on the kernel command line (modem.NAME or
// modem.NAME=VALUE, the first of a name counting): read here only, for the agent and, through
// shell_options, for the image's init and rcS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rig::device {

struct GuestOptions {
    std::string init = "inittab"; // modem.init: how the daemon is started (the image's init)
    bool attr_present = true;     // false with modem.attr=absent: no stand-in driver, no tavo_state
    bool kmsg_missing = false;    // modem.kmsg=missing: rcS removes /dev/kmsg
    bool killall = true;          // false with modem.no_killall: rcS removes every killall
    // The stand-in services to run: all but those modem.no_service=NAME[,NAME...] names.
    std::vector<std::string> services;
    // modem.threads_max=N: N, from 1 to kThreadsMaxMost; 0 without it, -1 for another value.
    int threads_max = 0;
    std::string frame_token; // modem.frame=TOKEN: starts each event on the console
    // modem.hold: the agent waits for the host's go before it starts the services, so that the
    // host can save the machine there and start each later session from it.
    bool hold = false;
};

GuestOptions guest_options(std::string_view cmdline);

// What the image's shell scripts act on, as assignments for them to source, each value quoted.
std::string shell_options(const GuestOptions &opts);

} // namespace rig::device
