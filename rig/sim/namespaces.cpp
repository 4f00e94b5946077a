// SPDX-License-Identifier: BSD-3-Clause
#include "namespaces.h"

#include "cannot_run.h"
#include "stale.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace rig::sim {

namespace {

// Puts the process into its own mount namespace, plus a user namespace when it is not root, and
// gives it a tmpfs run dir. enter_private_namespaces comes first, as it supplies the right to
// mount and keeps the mounts off the host; make_rundir then creates the directory that
// remove_rundir takes away at the end.
bool write_text(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

} // namespace

bool enter_private_namespaces()
{
    // Read before unshare: in a new user namespace without a map these calls return the overflow
    // ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int flags = CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0);
    if (unshare(flags) < 0) {
        cannot_run("unshare namespaces", errno);
        return false;
    }
    if (uid != 0) {
        // An unprivileged process may write gid_map only after setgroups is denied. Each map
        // covers one id: for uid 1000 the text is "0 1000 1", making 1000 outside 0 inside.
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            cannot_run("map user namespace ids", errno);
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        cannot_run("make / private", errno);
        return false;
    }
    return true;
}

bool make_rundir(int sweeper, std::string &rundir)
{
    // Left by a simulator whose sweeper was killed with it.
    remove_stale_dirs("/tmp");
    std::string tmpl = "/tmp/modem-sim." + std::to_string(getpid()) + ".XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        cannot_run("mkdtemp " + tmpl, errno);
        return false;
    }
    sweep_at_exit(sweeper, tmpl);
    if (mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID, "mode=0755") < 0) {
        // Saved because rmdir may overwrite errno before the message is printed.
        const int err = errno;
        rmdir(tmpl.c_str());
        cannot_run("mount tmpfs on " + tmpl, err);
        return false;
    }
    rundir = tmpl;
    return true;
}

void remove_rundir(const std::string &rundir)
{
    // A lazy unmount works even while files there are open, which frees the directory for rmdir.
    umount2(rundir.c_str(), MNT_DETACH);
    if (rmdir(rundir.c_str()) < 0)
        std::fprintf(stderr, "modem-sim: rmdir %s: %s\n", rundir.c_str(), std::strerror(errno));
}

} // namespace rig::sim
