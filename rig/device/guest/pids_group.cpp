// SPDX-License-Identifier: BSD-3-Clause
#include "pids_group.h"

#include "common/files.h"
#include "event_writer.h"
#include "sources.h"
#include "system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::device {

namespace {

// Puts PID 1 into a cgroup of its own and limits the tasks in it. make_pids_group has to come
// first: it returns the descriptor that set_pids_limit writes through, which the caller keeps.
// check_in_pids_group then tells whether a given process is covered by the limit. Failures are
// told as notes.
constexpr const char *kCgroupRoot = "/sys/fs/cgroup";
constexpr const char *kGroupName = "modem-watchdog";

std::string group_file(const char *leaf)
{
    return std::string(kCgroupRoot) + "/" + kGroupName + "/" + leaf;
}

bool write_file(const std::string &path, const char *text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        note(errno_text(path));
        return false;
    }
    bool whole = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    if (!whole)
        note(errno_text(std::string("write ") + text + " to " + path));
    close(fd);
    return whole;
}

} // namespace

int make_pids_group()
{
    if (mount("cgroup2", kCgroupRoot, "cgroup2", 0, nullptr) < 0) {
        note(errno_text(std::string("mount cgroup2 on ") + kCgroupRoot));
        return -1;
    }
    std::string group = std::string(kCgroupRoot) + "/" + kGroupName;
    // The root has to enable the controller for its children before the new group can have a
    // pids.max.
    if (!write_file(std::string(kCgroupRoot) + "/cgroup.subtree_control", "+pids"))
        return -1;
    if (mkdir(group.c_str(), 0755) < 0) {
        note(errno_text(group));
        return -1;
    }
    // Moves only PID 1; what it forks from now on starts in the same group, while processes
    // already running stay where they are.
    if (!write_file(group_file("cgroup.procs"), "1"))
        return -1;
    int fd = open(group_file("pids.max").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        note(errno_text(group_file("pids.max")));
    return fd;
}

void set_pids_limit(int pids_max, const char *limit)
{
    // Offset 0 lets the same descriptor take one limit after another, wherever the last write
    // ended.
    if (pwrite(pids_max, limit, std::strlen(limit), 0) != static_cast<ssize_t>(std::strlen(limit)))
        note(errno_text(std::string("write ") + limit + " to " + group_file("pids.max")));
}

bool check_in_pids_group(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/cgroup";
    const std::optional<std::string> cgroup = common::read_file(path);
    if (!cgroup) {
        note(errno_text(path));
        return false;
    }
    if (*cgroup == std::string("0::/") + kGroupName + "\n")
        return true;
    note("the daemon is not in the pids group, which only holds what init starts: no limit");
    return false;
}

} // namespace rig::device
