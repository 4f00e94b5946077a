// SPDX-License-Identifier: BSD-3-Clause
// Command-line options of modem-device: modem-sim's, mapped onto the booted device.
#pragma once

#include <string>
#include <vector>

namespace modem_device {

struct Options {
    bool attr_present = true;
    bool kmsg_present = true;
    bool killall = true;
    std::vector<std::string> no_service;
    int threads_max = 0; // 0: no pids limit
    std::string init = "inittab";
    bool interactive = false;
    std::string daemon; // the binary that boots as /usr/sbin/modem-watchdog
};

enum class ParseResult { Ok, Usage, CannotRun };

// Parses argv; on anything but Ok it has printed one tagged line.
ParseResult parse_options(int argc, char **argv, Options &opts);

// The kernel command line that tells the guest's init which device to set up.
std::string kernel_command_line(const Options &opts);

} // namespace modem_device
