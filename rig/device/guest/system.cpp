// SPDX-License-Identifier: BSD-3-Clause
#include "system.h"

#include "common/files.h"
#include "event_writer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace rig::device {

namespace {

// Wraps the few system calls the rest of the agent shares: reading small files, taking real-time
// scheduling and locked memory, and readying a forked child for exec. Failures in kernel_cmdline
// and set_realtime are noted and the agent carries on.
constexpr int kRealtimePriority = 50;

} // namespace

std::string kernel_cmdline()
{
    const std::optional<std::string> cmdline = common::read_file(kKernelCmdline);
    if (!cmdline)
        note(errno_text(kKernelCmdline));
    return cmdline.value_or("");
}

void set_realtime()
{
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    // Reset on fork: the services and run's shells are ordinary tasks, as on the device.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) < 0)
        note(errno_text("sched_setscheduler SCHED_FIFO"));
    if (mlockall(MCL_CURRENT | MCL_FUTURE) < 0)
        note(errno_text("mlockall"));
}

bool prepare_child()
{
    const int null = open("/dev/null", O_RDONLY);
    if (null > STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    return true;
}

} // namespace rig::device
