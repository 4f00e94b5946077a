// SPDX-License-Identifier: BSD-3-Clause
#include "stale.h"

#include "common/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace rig::sim {

namespace {

// A cgroup can only be removed once the pid namespace's tasks have left it.
constexpr int kRemoveAttempts = 200;
constexpr useconds_t kRemoveRetryUs = 10000;

void remove_when_free(const std::string &dir)
{
    for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
        if (rmdir(dir.c_str()) == 0 || errno == ENOENT)
            return;
        if (errno != EBUSY)
            break;
        usleep(kRemoveRetryUs);
    }
    std::fprintf(stderr, "modem-sim: sweeper: rmdir %s: %s\n", dir.c_str(), std::strerror(errno));
}

// Reads directory names, one a line, on stdin until the simulator's end closes the pipe.
[[noreturn]] void sweeper_main(int names_fd)
{
    // Only the pipe's end stops it, so a signal to the whole group cannot leave the directories.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        signal(sig, SIG_IGN);
    prctl(PR_SET_NAME, "modem-sim-sweep");
    // Holding none of the simulator's other descriptors, it keeps no pipe or mount alive.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(names_fd, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close_range(STDERR_FILENO + 1, ~0U, 0);
    std::string names;
    // A failed read still leaves the names read before it to remove.
    if (!common::read_to_end(STDIN_FILENO, names))
        std::fprintf(stderr, "modem-sim: the sweeper's names: %s\n", std::strerror(errno));
    std::vector<std::string> dirs;
    for (size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos;
         start = end + 1)
        dirs.push_back(names.substr(start, end - start));
    for (const std::string &dir : dirs)
        remove_when_free(dir);
    _exit(0);
}

} // namespace

void remove_stale_dirs(const std::string &base)
{
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = "modem-sim.";
    const std::string parent = base + "/";
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        const long owner = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // rmdir only succeeds once a directory is empty, so a live one is never touched.
        if (owner > 0 && kill(static_cast<pid_t>(owner), 0) < 0 && errno == ESRCH)
            rmdir((parent + name).c_str());
    }
    closedir(dir);
}

int start_sweeper()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "modem-sim: pipe: %s\n", std::strerror(errno));
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "modem-sim: fork sweeper: %s\n", std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0)
        sweeper_main(fds[0]);
    close(fds[0]);
    return fds[1];
}

void sweep_at_exit(int sweeper, const std::string &dir)
{
    const std::string line = dir + "\n";
    if (write(sweeper, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "modem-sim: sweeper: %s: %s\n", dir.c_str(), std::strerror(errno));
}

} // namespace rig::sim
