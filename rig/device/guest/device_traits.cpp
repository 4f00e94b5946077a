// SPDX-License-Identifier: BSD-3-Clause
#include "device_traits.h"

namespace modem_device {

// Builds the booted device's description on the first call and returns the same object from then
// on. The lambda fills the fields one by one while the static itself stays const, and the language
// runs it once even with several threads.
const modem_sim::DeviceTraits &device_traits()
{
    static const modem_sim::DeviceTraits traits = [] {
        modem_sim::DeviceTraits t;
        t.program = "modem-device";
        t.device = "booted device";
        t.command_name = "DAEMON";
        t.limits.kmsg_refuse = "the daemon runs as root there, and nothing refuses root the "
                               "kernel's own /dev/kmsg";
        t.limits.daemon_args = "the booted device's init file starts the daemon, with no "
                               "arguments or environment of the caller's";
        t.own_options = {{"--init", {"inittab", "rc", "none"}, "the init file that starts it"}};
        return t;
    }();
    return traits;
}

} // namespace modem_device
