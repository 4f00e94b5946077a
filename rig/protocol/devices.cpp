// SPDX-License-Identifier: BSD-3-Clause
#include "devices.h"

#include "command.h"

namespace rig::protocol {

const DeviceTraits &simulated_device()
{
    static const DeviceTraits kTraits = [] {
        DeviceTraits t;
        t.id = DeviceId::Simulated;
        t.program = "modem-sim";
        t.device = "simulated device";
        t.command_name = "COMMAND";
        return t;
    }();
    return kTraits;
}

const DeviceTraits &booted_device()
{
    static const DeviceTraits kTraits = [] {
        DeviceTraits t;
        t.id = DeviceId::Booted;
        t.program = "modem-device";
        t.device = "booted device";
        t.command_name = "DAEMON";
        // The option and the command cannot for the same reason.
        t.limits.kmsg_refuse = cannot_reason(Verb::Kmsg, t.id);
        t.limits.daemon_args = "the booted device's init file starts the daemon, with no "
                               "arguments or environment of the caller's";
        t.own_options = {
            {"--init", {"inittab", "rc", "none"}, "the init file that starts it", ""},
            {"--save-machine",
             {},
             "boot to the services' start, save the machine in DIR, end",
             "DIR"},
            {"--machine", {}, "start from the machine saved in DIR, with the same options", "DIR"}};
        return t;
    }();
    return kTraits;
}

} // namespace rig::protocol
