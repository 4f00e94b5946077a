// SPDX-License-Identifier: BSD-3-Clause
#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace modem_device {

namespace {

// Turns the command line into an Options and, from that, the kernel command line that carries the
// settings into the guest. parse_options fills opts as it goes, so after a failure opts still
// holds what the earlier options set and is only complete on Ok. Usage means the command line is
// malformed; CannotRun means it is understood but the booted device has no way to do it.
// kernel_command_line then passes on the init choice and whatever differs from the defaults;
// interactive and daemon stay on the host side.
void usage_line(const char *what)
{
    std::fprintf(stderr,
                 "modem-device: %s\n"
                 "usage: modem-device [--attr=fuse|absent] [--kmsg=fuse|real|missing] "
                 "[--no-killall] [--no-service=NAME]... [--threads-max=N] "
                 "[--init=inittab|rc|none] [--interactive] -- DAEMON\n",
                 what);
}

// The booted device is a real kernel: some of the simulator's set-ups have no counterpart.
void cannot_run_line(const std::string &what)
{
    std::fprintf(stderr, "modem-device: cannot run: %s\n", what.c_str());
}

// Writes value only on a match, and the match includes the equals sign: with name --init, the
// argument --init=rc gives rc, --init= gives an empty value, and a bare --init does not match.
bool take_value(const std::string &arg, const char *name, std::string &value)
{
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

} // namespace

ParseResult parse_options(int argc, char **argv, Options &opts)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "--") {
            ++i;
            break;
        }
        // Each condition tests the name and the value together, so a known option with an unknown
        // value falls through the whole chain and is reported as a bad option.
        if (take_value(arg, "--attr", value) && (value == "fuse" || value == "absent")) {
            opts.attr_present = value == "fuse";
        } else if (take_value(arg, "--kmsg", value) &&
                   (value == "fuse" || value == "real" || value == "missing")) {
            opts.kmsg_present = value != "missing";
        } else if (arg == "--kmsg=refuse") {
            cannot_run_line("--kmsg=refuse: the daemon runs as root on the booted device, and "
                            "nothing refuses root the kernel's own /dev/kmsg");
            return ParseResult::CannotRun;
        } else if (arg == "--no-killall") {
            opts.killall = false;
        } else if (take_value(arg, "--no-service", value) && !value.empty()) {
            opts.no_service.push_back(value);
        } else if (arg == "--no-service" && i + 1 < argc) {
            // The separate-word form: ++i consumes the name here, so the loop does not take it for
            // an option.
            opts.no_service.emplace_back(argv[++i]);
        } else if (take_value(arg, "--threads-max", value) && std::atoi(value.c_str()) > 0) {
            opts.threads_max = std::atoi(value.c_str());
        } else if (take_value(arg, "--init", value) &&
                   (value == "inittab" || value == "rc" || value == "none")) {
            opts.init = value;
        } else if (arg == "--interactive") {
            opts.interactive = true;
        } else {
            usage_line(("bad option: " + arg).c_str());
            return ParseResult::Usage;
        }
    }
    // Here i is the index just past the --, or argc if there was none. For "modem-device -- d",
    // argc is 3 and i is 2, which leaves the one argument wanted.
    if (argc - i != 1) {
        if (argc - i < 1) {
            usage_line("no daemon given");
            return ParseResult::Usage;
        }
        cannot_run_line("the booted device's init file starts the daemon, with no arguments or "
                        "environment of the caller's");
        return ParseResult::CannotRun;
    }
    opts.daemon = argv[i];
    return ParseResult::Ok;
}

std::string kernel_command_line(const Options &opts)
{
    // loglevel=1 keeps the kernel's own messages off the console that carries the traces.
    std::string line = "console=ttyAMA0 rdinit=/init loglevel=1 panic=-1 modem.init=" + opts.init;
    if (!opts.attr_present)
        line += " modem.attr=absent";
    if (!opts.kmsg_present)
        line += " modem.kmsg=missing";
    if (!opts.killall)
        line += " modem.no_killall=1";
    if (!opts.no_service.empty()) {
        line += " modem.no_service=";
        // Two names a and b come out as modem.no_service=a,b.
        for (size_t k = 0; k < opts.no_service.size(); ++k)
            line += (k == 0 ? "" : ",") + opts.no_service[k];
    }
    if (opts.threads_max > 0)
        line += " modem.threads_max=" + std::to_string(opts.threads_max);
    return line;
}

} // namespace modem_device
