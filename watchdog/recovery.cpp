// SPDX-License-Identifier: BSD-3-Clause
#include "recovery.h"

#include <stdio.h>
#include <stdlib.h>

#include <array>

#include "kmsg.h"
#include "trace.h"

namespace {

constexpr size_t kmsg_line_size = 512;

constexpr std::array<const char *, 4> recovery_commands = {
    "killall atfwd-daemon",
    "killall tavirel_daemon",
    "killall tw_remotefs_service",
    "/etc/init.d/tavirel-voice-server.init restart",
};

} // namespace

// Its name is printed in the kernel log record and the trace, so it keeps its spelling.
void tavrel_process_modem_reset(int restart)
{
    std::array<char, kmsg_line_size> line{};
    (void)snprintf(line.data(), line.size(),
                   "[%s]modem restart,ap will kill some process,restart=%d", __func__, restart);
    kmsg_printf("%s", line.data());
    trace_linef(" resart: %d\n", restart);

    if (restart == 0)
        return;

    trace_line(" stop atfwd && tavirel_daemon && tw_forward\n");
    for (const char *command : recovery_commands) {
        // A service that is not running, or a command that fails, must not hold up the next one.
        [[maybe_unused]] const int status = system(command); // NOLINT(cert-env33-c)
    }
}
