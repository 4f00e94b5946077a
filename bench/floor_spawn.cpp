// SPDX-License-Identifier: BSD-3-Clause
// The floor of any recovery: read the state and, after a restart report, start the four commands
// one after another straight from this process, with no command interpreter, and wait for each.
// The difference from floor_system.cpp is what the shell of system() costs.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "floor.h"

namespace {

void run(const char *path, const char *arg)
{
    char *argv[] = {const_cast<char *>(path), const_cast<char *>(arg), nullptr};
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, path, nullptr, nullptr, argv, environ);
    if (err != 0) {
        dprintf(STDERR_FILENO, "floor-spawn: cannot start %s: %s\n", path, strerror(err));
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

int main()
{
    const int fd = floor_open_state("floor-spawn");
    if (fd < 0)
        return 1;
    for (;;) {
        floor_wait_for_restart(fd);
        for (const daemon_output::RecoveryCommand &command : daemon_output::kRecoveryCommands)
            run(command.program, command.argument);
    }
}
