// SPDX-License-Identifier: BSD-3-Clause
#include "options.h"

#include "standins/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace modem_sim {

namespace {

// Turns the command line into an Options value. parse_options takes leading options one at a time,
// then copies the remaining words into the daemon's command unchanged. Each error goes through
// bad, which prints one line on stderr and returns false, so a failing branch can simply return
// its result; opts may be partly filled by then. When an option that sets a single value is
// repeated, the last one wins.
bool bad(const std::string &message)
{
    std::fprintf(stderr, "modem-sim: %s (see --help)\n", message.c_str());
    return false;
}

bool known_service(const std::string &name)
{
    for (const char *service : kServiceNames)
        if (name == service)
            return true;
    return false;
}

} // namespace

void print_usage()
{
    std::printf("usage: modem-sim [options] -- COMMAND [ARGS...]\n"
                "  --attr=fuse|absent            tavo_state served by the simulator, or missing\n"
                "  --kmsg=fuse|missing|refuse|real  what /dev/kmsg is\n"
                "  --no-killall                  no killall on the daemon's PATH\n"
                "  --no-service NAME             do not run that stand-in service (repeatable)\n"
                "  --threads-max=N               run the daemon in a pids cgroup limited to N\n"
                "  --interactive                 readable events and a report> prompt\n"
                "Commands on stdin and events on stdout: see PROTOCOL.md.\n");
}

bool parse_options(int argc, char **argv, Options &opts)
{
    int i = 1;
    // Options end at "--", which is dropped, or at the first word not starting with "--", which is
    // kept. In "--no-killall -- foo --attr=absent" the command is "foo --attr=absent", and the
    // last word is not read as an option.
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0)
            break;
        if (arg == "--attr=fuse") {
            opts.attr_present = true;
        } else if (arg == "--attr=absent") {
            opts.attr_present = false;
        } else if (arg == "--kmsg=fuse") {
            opts.kmsg = KmsgMode::Fuse;
        } else if (arg == "--kmsg=missing") {
            opts.kmsg = KmsgMode::Missing;
        } else if (arg == "--kmsg=refuse") {
            opts.kmsg = KmsgMode::Refuse;
        } else if (arg == "--kmsg=real") {
            opts.kmsg = KmsgMode::Real;
        } else if (arg == "--no-killall") {
            // Leaves the private bin dir without a killall link and also makes busybox optional in
            // preflight.
            opts.killall = false;
        } else if (arg == "--no-service" || arg.rfind("--no-service=", 0) == 0) {
            std::string name;
            if (arg == "--no-service") {
                // The separate form uses up the next word. The index is moved before the test, so
                // an option at the end of the line is caught before argv is read.
                if (++i == argc)
                    return bad("--no-service needs a NAME");
                name = argv[i];
            } else {
                name = arg.substr(std::strlen("--no-service="));
            }
            if (!known_service(name))
                return bad("--no-service: no such service: " + name);
            // Names may repeat; the list is only searched, so duplicates change nothing.
            opts.no_service.push_back(name);
        } else if (arg.rfind("--threads-max=", 0) == 0) {
            std::string value = arg.substr(std::strlen("--threads-max="));
            char *end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "12x" leaves end at "x" and is
            // refused. An empty value needs its own test because end would then sit on the
            // terminator. A number too large for long is clamped and fails the 1000000 limit,
            // which also keeps the cast to int in range.
            if (value.empty() || *end != '\0' || n < 1 || n > 1000000)
                return bad("--threads-max needs a number from 1: " + value);
            opts.threads_max = static_cast<int>(n);
        } else if (arg == "--interactive") {
            opts.interactive = true;
        } else {
            return bad("unknown option: " + arg);
        }
    }
    for (; i < argc; ++i)
        opts.command.push_back(argv[i]);
    // A command is required, so options alone or a trailing "--" are an error.
    if (opts.command.empty())
        return bad("no daemon COMMAND after --");
    return true;
}

} // namespace modem_sim
