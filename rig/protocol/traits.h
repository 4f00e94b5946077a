// SPDX-License-Identifier: BSD-3-Clause
// What sets one device apart: its program's name, its own options and what it cannot do.
#pragma once

#include <string>
#include <vector>

namespace modem_sim {

// Why the device cannot do a thing, or nullptr where it can.
struct Limits {
    const char *kmsg_refuse = nullptr;     // --kmsg=refuse, kmsg accept|refuse
    const char *device_commands = nullptr; // run, waiting, queued
    const char *daemon_args = nullptr;     // a COMMAND with arguments, or a wrapper
};

// --NAME=VALUE with one of a few values, the first being the default.
struct OwnOption {
    std::string name;
    std::vector<std::string> values;
    std::string help;
};

struct DeviceTraits {
    std::string program;
    std::string device;       // "simulated device", as its errors name it
    std::string command_name; // what follows "--" in its usage line
    Limits limits;
    std::vector<OwnOption> own_options;
};

} // namespace modem_sim
