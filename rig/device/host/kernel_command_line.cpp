// SPDX-License-Identifier: BSD-3-Clause
#include "kernel_command_line.h"

#include "device/console/console_frame.h"
#include "device/console/hold.h"
#include "qemu_machine.h"

namespace rig::device {

std::string kernel_command_line(const options::Options &opts, const std::string &frame_token,
                                bool hold)
{
    // loglevel=1 keeps the kernel's own messages off the console that carries the traces.
    std::string line = std::string(kBootArgs) + " loglevel=1 modem.init=" + opts.own.at("--init");
    if (!opts.attr_present)
        line += " modem.attr=absent";
    if (opts.kmsg == options::KmsgMode::Missing)
        line += " modem.kmsg=missing";
    if (!opts.killall)
        line += " modem.no_killall=1";
    if (!opts.no_service.empty()) {
        line += " modem.no_service=";
        for (size_t k = 0; k < opts.no_service.size(); ++k)
            line += (k == 0 ? "" : ",") + opts.no_service[k];
    }
    if (opts.threads_max > 0)
        line += " modem.threads_max=" + std::to_string(opts.threads_max);
    if (hold)
        line += " " + std::string(kHoldOption) + "1";
    line += " " + std::string(kFrameTokenOption) + frame_token;
    return line;
}

} // namespace rig::device
