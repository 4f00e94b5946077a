// SPDX-License-Identifier: BSD-3-Clause
#include "mounts.h"

#include "standins/datagram.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

constexpr const char *kDeviceShell = "/bin/sh";

bool fail(const std::string &what, const std::string &path)
{
    std::fprintf(stderr, "modem-sim: %s %s: %s\n", what.c_str(), path.c_str(),
                 std::strerror(errno));
    return false;
}

bool make_dir(const std::string &path)
{
    // An existing entry is fine because /etc/init.d may already be there on the host.
    if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
        return fail("mkdir", path);
    return true;
}

bool make_file(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("create", path);
    close(fd);
    return true;
}

bool make_link(const std::string &target, const std::string &path)
{
    if (symlink(target.c_str(), path.c_str()) < 0)
        return fail("symlink", path);
    return true;
}

bool bind(const std::string &from, const std::string &to)
{
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) < 0)
        return fail("bind " + from + " on", to);
    return true;
}

// Binds onto path's own directory entry, a symbolic link too: where /bin/sh is a link to dash,
// binding through it would put BusyBox over dash, and every dash script would be BusyBox's.
bool bind_onto_entry(const std::string &from, const std::string &path)
{
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail("open", path);
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    const bool bound = mount(from.c_str(), entry.c_str(), nullptr, MS_BIND, nullptr) == 0 ||
                       fail("bind " + from + " on", path);
    close(fd);
    return bound;
}

bool bind_file(const std::string &from, const std::string &to)
{
    // A bind mount of a file needs an existing file to land on, so an empty one is created first.
    return make_file(to) && bind(from, to);
}

bool mount_tmpfs(const std::string &path)
{
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID, "mode=0755") < 0)
        return fail("mount tmpfs on", path);
    return true;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool build_dev(const MountPlan &plan)
{
    std::string dev = plan.rundir + "/dev";
    for (const char *node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        std::string host = std::string("/dev/") + node;
        if (exists(host) && !bind_file(host, dev + "/" + node))
            return false;
    }
    if (!make_link("/proc/self/fd", dev + "/fd") || !make_link("/proc/self/fd/0", dev + "/stdin") ||
        !make_link("/proc/self/fd/1", dev + "/stdout") ||
        !make_link("/proc/self/fd/2", dev + "/stderr"))
        return false;
    switch (plan.kmsg) {
    case options::KmsgMode::Fuse:
    case options::KmsgMode::Refuse:
        return bind_file(plan.rundir + "/fuse/kmsg", dev + "/kmsg");
    case options::KmsgMode::Real:
        return bind_file("/dev/kmsg", dev + "/kmsg");
    case options::KmsgMode::Missing:
        return true;
    }
    return true;
}

bool build_remoteproc(const MountPlan &plan)
{
    std::string base = "/sys/class/remoteproc";
    // With a remoteproc class present only that directory is covered. Otherwise a tmpfs goes over
    // the whole of /sys/class, since sysfs allows no mkdir, and this hides the other classes.
    if (exists(base)) {
        if (!mount_tmpfs(base))
            return false;
    } else if (!mount_tmpfs("/sys/class") || !make_dir(base)) {
        return false;
    }
    std::string dir = base + "/remoteproc0";
    if (!make_dir(dir))
        return false;
    // Without the attribute remoteproc0 stays an empty directory, so opening tavo_state gives
    // ENOENT.
    return !plan.attr_present || bind_file(plan.rundir + "/fuse/tavo_state", dir + "/tavo_state");
}

} // namespace

bool prepare_rundir(const MountPlan &plan)
{
    const std::string &r = plan.rundir;
    const std::initializer_list<const char *> subdirs = {"/dev", "/initd", "/bin", "/svc", "/fuse"};
    if (!std::all_of(subdirs.begin(), subdirs.end(),
                     [&r](const char *sub) { return make_dir(r + sub); }) ||
        !std::all_of(
            std::begin(common::kServiceNames), std::end(common::kServiceNames),
            [&](const char *name) { return make_link(plan.standin_exe, r + "/svc/" + name); }))
        return false;
    if (!make_link(plan.standin_exe, r + "/svc/" + common::kVoiceServer) ||
        !make_link(plan.standin_exe, r + "/initd/" + common::kInitScript))
        return false;
    return !plan.killall || make_link(plan.standin_exe, r + "/bin/" + common::kKillall);
}

bool bind_standins(const MountPlan &plan)
{
    if (!build_dev(plan) || !build_remoteproc(plan))
        return false;
    if (!make_dir("/etc/init.d") || !bind(plan.rundir + "/initd", "/etc/init.d"))
        return false;
    // The device's shell, so that its refusals (no killall) read word for word as there.
    if (!bind_onto_entry(plan.shell, kDeviceShell))
        return false;
    if (mount((plan.rundir + "/dev").c_str(), "/dev", nullptr, MS_BIND | MS_REC, nullptr) < 0)
        return fail("bind " + plan.rundir + "/dev on", "/dev");
    return true;
}

} // namespace rig::sim
