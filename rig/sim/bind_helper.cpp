// SPDX-License-Identifier: BSD-3-Clause
#include "bind_helper.h"

#include "fusefs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::sim {

namespace {

// Makes the bind mounts in a forked child while the parent answers the FUSE requests that the
// child's lookups wait for. The parent alternates a non-blocking waitpid with a poll of at most 10
// ms, so it sees the child's exit soon after it happens.
constexpr int kFusePollMs = 10;

} // namespace

bool bind_with_helper(const MountPlan &plan)
{
    const pid_t parent = getpid();
    const pid_t helper = fork();
    if (helper < 0) {
        std::fprintf(stderr, "modem-sim: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (helper == 0) {
        // Blocked on our FUSE mount, it would wait forever for a simulator that was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl; a changed parent pid means
        // it died before that.
        if (getppid() != parent)
            _exit(1);
        _exit(bind_standins(plan) ? 0 : 1);
    }
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(helper, &wstatus, WNOHANG);
        if (done == helper)
            break;
        pollfd pfd{fusefs_fd(), POLLIN, 0};
        if (poll(&pfd, 1, kFusePollMs) > 0 && !fusefs_process())
            return false;
    }
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

} // namespace rig::sim
