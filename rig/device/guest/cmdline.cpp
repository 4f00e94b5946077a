// SPDX-License-Identifier: BSD-3-Clause
#include "cmdline.h"

#include "protocol/devices.h"

namespace rig::device {

namespace {

std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string yes_no(bool yes)
{
    return yes ? "yes" : "no";
}

} // namespace

options::GuestBoot guest_boot(std::string_view cmdline, std::vector<std::string> &problems)
{
    options::GuestBoot boot;
    options::set_own_defaults(protocol::booted_device(), boot.options);
    options::read_kernel_words(cmdline, boot, problems);
    return boot;
}

std::string shell_options(const options::GuestBoot &boot)
{
    const options::Options &opts = boot.options;
    return "MODEM_INIT=" + shell_quoted(opts.own.at(options::kInitOption)) + "\n" +
           "MODEM_LOAD_DRIVER=" + yes_no(opts.attr_present) + "\n" +
           "MODEM_REMOVE_KMSG=" + yes_no(opts.kmsg == options::KmsgMode::Missing) + "\n" +
           "MODEM_REMOVE_KILLALL=" + yes_no(!opts.killall) + "\n";
}

} // namespace rig::device
