// SPDX-License-Identifier: BSD-3-Clause
#include "bind_helper.h"

#include "fusefs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace modem_sim {

namespace {

constexpr int kFusePollMs = 10;

} // namespace

bool bind_with_helper(const MountPlan &plan)
{
    const pid_t helper = fork();
    if (helper < 0) {
        std::fprintf(stderr, "modem-sim: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (helper == 0)
        _exit(bind_standins(plan) ? 0 : 1);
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

} // namespace modem_sim
