// SPDX-License-Identifier: BSD-3-Clause
#include "preflight.h"

#include "cannot_run.h"
#include "protocol/exit_status.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

// The stand-ins' binary, installed beside the simulator.
std::string standin_exe()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    const std::string path(buf, static_cast<size_t>(n));
    // Keeps everything through the last slash: "/opt/x/modem-sim" gives
    // "/opt/x/modem-sim-standin".
    return path.substr(0, path.rfind('/') + 1) + "modem-sim-standin";
}

int needs_root(const char *option)
{
    std::fprintf(stderr, "modem-sim: %s needs root\n", option);
    return kUsageError;
}

} // namespace

int preflight(const options::Options &opts, Tools &tools)
{
    if (geteuid() != 0 && opts.threads_max > 0)
        return needs_root("--threads-max");
    if (geteuid() != 0 && opts.kmsg == options::KmsgMode::Real)
        return needs_root("--kmsg=real");
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return cannot_run("no FUSE device (/dev/fuse)", errno);
    close(fuse);
    for (const char *candidate : {"/bin/busybox", "/usr/bin/busybox"})
        if (tools.busybox.empty() && access(candidate, X_OK) == 0)
            tools.busybox = candidate;
    if (tools.busybox.empty())
        return cannot_run("no busybox (/bin/busybox)", ENOENT);
    tools.standin_exe = standin_exe();
    if (tools.standin_exe.empty())
        return cannot_run("readlink /proc/self/exe", errno);
    if (access(tools.standin_exe.c_str(), X_OK) < 0) {
        std::fprintf(stderr, "modem-sim: %s: %s\n", tools.standin_exe.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace rig::sim
