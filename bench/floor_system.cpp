// SPDX-License-Identifier: BSD-3-Clause
// The floor of the daemon's recovery: read the state and, after a restart report, run the four
// commands through system() one after another, as the daemon does, with nothing else: no trace,
// no kernel log record. Its reaction times are what running the commands this way costs.
#include <stdlib.h>

#include "floor.h"

namespace {

const char *const commands[] = {"killall atfwd-daemon", "killall tavirel_daemon",
                                "killall tw_remotefs_service",
                                "/etc/init.d/tavirel-voice-server.init restart"};

} // namespace

int main()
{
    const int fd = floor_open_state("floor-system");
    if (fd < 0)
        return 1;
    for (;;) {
        floor_wait_for_restart(fd);
        for (const char *command : commands)
            [[maybe_unused]] const int status = system(command);
    }
}
