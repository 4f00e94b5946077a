// SPDX-License-Identifier: BSD-3-Clause
// The floor of the daemon's recovery: read the state and, after a restart report, run the four
// commands through system() one after another, as the daemon does, with nothing else: no trace,
// no kernel log record. Its reaction times are what running the commands this way costs.
#include <stdio.h>
#include <stdlib.h>

#include "floor.h"

namespace {

using daemon_output::kRecoveryCommandCount;
using daemon_output::kRecoveryCommands;

constexpr size_t kCommandSize = 128;

} // namespace

int main()
{
    // Each command's line once, before the first report.
    char commands[kRecoveryCommandCount][kCommandSize];
    for (unsigned i = 0; i < kRecoveryCommandCount; ++i) {
        const int length = snprintf(commands[i], kCommandSize, "%s %s",
                                    kRecoveryCommands[i].program, kRecoveryCommands[i].argument);
        if (length < 0 || static_cast<size_t>(length) >= kCommandSize) {
            dprintf(STDERR_FILENO, "floor-system: command %u does not fit\n", i);
            return 1;
        }
    }
    const int fd = floor_open_state("floor-system");
    if (fd < 0)
        return 1;
    for (;;) {
        floor_wait_for_restart(fd);
        for (const char *command : commands)
            [[maybe_unused]] const int status = system(command);
    }
}
