// SPDX-License-Identifier: BSD-3-Clause
#include "devices.h"

#include "command.h"

#include <string>
#include <vector>

namespace rig::protocol {

namespace {

// qemu's virt machine, with its default interrupt controller, takes 8 CPUs at most.
constexpr int kMostCpus = 8;

std::vector<std::string> counts_up_to(int most)
{
    std::vector<std::string> counts;
    for (int n = 1; n <= most; ++n)
        counts.push_back(std::to_string(n));
    return counts;
}

} // namespace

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
            {"--cpus", counts_up_to(kMostCpus), "the machine's CPUs", ""},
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
