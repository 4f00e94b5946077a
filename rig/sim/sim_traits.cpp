// SPDX-License-Identifier: BSD-3-Clause
#include "sim_traits.h"

namespace modem_sim {

// Supplies the device's fixed description, built by a lambda on the first call; later calls return
// a reference to the same object.
const DeviceTraits &sim_traits()
{
    static const DeviceTraits traits = [] {
        DeviceTraits t;
        t.program = "modem-sim";
        t.device = "simulated device";
        t.command_name = "COMMAND";
        t.limits.device_commands = "it has no driver of its own and no shell inside";
        return t;
    }();
    return traits;
}

} // namespace modem_sim
