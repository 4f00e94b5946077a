// SPDX-License-Identifier: BSD-3-Clause
// What sets one device apart: its program's name, its own options and what it cannot do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rig::protocol {

// The devices that speak the protocol, as the command table's columns.
enum class DeviceId { Simulated, Booted };
inline constexpr size_t kDeviceCount = 2;

// Why the device cannot do a thing, or nullptr where it can. The commands it cannot carry out
// are the command table's (command.cpp).
struct Limits {
    const char *kmsg_refuse = nullptr; // --kmsg=refuse
    const char *daemon_args = nullptr; // a COMMAND with arguments, or a wrapper
};

// --NAME=VALUE with one of a few values, the first being the default; or, with no values, any
// VALUE but an empty one, named value_name in the usage, and "" when not given.
struct OwnOption {
    std::string name;
    std::vector<std::string> values;
    std::string help;
    std::string value_name;
};

struct DeviceTraits {
    DeviceId id = DeviceId::Simulated;
    std::string program;
    std::string device;       // "simulated device", as its errors name it
    std::string command_name; // what follows "--" in its usage line
    Limits limits;
    std::vector<OwnOption> own_options;
};

} // namespace rig::protocol
