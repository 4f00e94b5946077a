// SPDX-License-Identifier: BSD-3-Clause
#include "cgroup.h"

#include "cannot_run.h"
#include "protocol/devices.h"
#include "protocol/exit_status.h"
#include "stale.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::sim {

namespace {

// Makes and removes a pids control group named after this process, under either the v1 or the v2
// layout. Creation prefers the v1 pids hierarchy, clears stale groups, makes the directory, passes
// it to the sweeper and only then sets the limit. Removal retries for a while, since a group
// cannot go while it still has tasks.
bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close may overwrite errno, which cgroup_create prints when the write failed.
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

} // namespace

bool cgroup_create(int sweeper, int max, std::string &dir)
{
    std::string base = "/sys/fs/cgroup/pids";
    if (!is_dir(base)) {
        base = "/sys/fs/cgroup";
        if (access((base + "/cgroup.controllers").c_str(), F_OK) != 0) {
            protocol::cannot_run(protocol::simulated_device().program,
                                 "no pids cgroup (/sys/fs/cgroup/pids)");
            return false;
        }
        // Children of the v2 root only get pids.max once the controller is enabled for them.
        write_file(base + "/cgroup.subtree_control", "+pids");
    }
    // Groups left by a simulator whose sweeper was killed with it.
    remove_stale_dirs(base);
    dir = base + "/modem-sim." + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) < 0) {
        cannot_run("mkdir " + dir, errno);
        return false;
    }
    sweep_at_exit(sweeper, dir);
    if (!write_file(dir + "/pids.max", std::to_string(max))) {
        cannot_run("write " + dir + "/pids.max", errno);
        rmdir(dir.c_str());
        return false;
    }
    return true;
}

void cgroup_remove(const std::string &dir)
{
    // Up to 100 tries with 10 ms between them, so about a second in all; a group that is already
    // gone counts as removed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (rmdir(dir.c_str()) == 0 || errno == ENOENT)
            return;
        usleep(10000);
    }
    std::fprintf(stderr, "modem-sim: rmdir %s: %s\n", dir.c_str(), std::strerror(errno));
}

} // namespace rig::sim
