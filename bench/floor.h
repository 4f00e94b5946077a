// SPDX-License-Identifier: BSD-3-Clause
// What both floors of the recovery share: the daemon's read of the state, and nothing else.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Built by scripts/bench outside the build tree, so the header is found from here.
#include "../tests/daemon_output.h"

// The state attribute, opened as the daemon opens it; -1 after a tagged line on failure.
inline int floor_open_state(const char *who)
{
    const int fd = open(daemon_output::kStateAttribute, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        dprintf(STDERR_FILENO, "%s: open tavo_state: %s\n", who, strerror(errno));
    return fd;
}

// Reads report after report, from the start of the attribute, until one is a restart.
inline void floor_wait_for_restart(int fd)
{
    char text[11];
    for (;;) {
        lseek(fd, 0, SEEK_SET);
        const ssize_t n = read(fd, text, 10);
        if (n <= 0)
            continue;
        text[n] = '\0';
        if (strtol(text, nullptr, 10) != 0)
            return;
    }
}
