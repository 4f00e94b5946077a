// SPDX-License-Identifier: BSD-3-Clause
// The floor of the daemon's recovery: read the state and, after a restart report, run the four
// commands through system() one after another, as the daemon does, with nothing else: no trace,
// no kernel log record. Its reaction times are what running the commands this way costs.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char *const commands[] = {"killall atfwd-daemon", "killall tavirel_daemon",
                                "killall tw_remotefs_service",
                                "/etc/init.d/tavirel-voice-server.init restart"};

} // namespace

int main()
{
    const int fd = open("/sys/class/remoteproc/remoteproc0/tavo_state", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        dprintf(STDERR_FILENO, "floor-system: open tavo_state: %s\n", strerror(errno));
        return 1;
    }
    char text[11];
    for (;;) {
        lseek(fd, 0, SEEK_SET);
        const ssize_t n = read(fd, text, 10);
        if (n <= 0)
            continue;
        text[n] = '\0';
        if (atoi(text) == 0)
            continue;
        for (const char *command : commands)
            [[maybe_unused]] const int status = system(command);
    }
}
