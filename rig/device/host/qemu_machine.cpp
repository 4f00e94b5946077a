// SPDX-License-Identifier: BSD-3-Clause
#include "qemu_machine.h"

#include "common/path_search.h"
#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::device {

namespace {

// Set up in the child between fork and exec: qemu gets the descriptors it is given by number
// and dies with its parent; a parent gone before the death signal was set is seen by the
// parent's pid.
bool prepare_child(pid_t parent, const std::vector<int> &inherited, QemuStdout out)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    for (const int fd : inherited)
        fcntl(fd, F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    if (out == QemuStdout::Null)
        dup2(null, STDOUT_FILENO);
    return true;
}

// 0 once the child has exec'd (the pipe closes on exec), else the errno its exec failed with.
int exec_error(int report)
{
    int err = 0;
    ssize_t n = 0;
    do
        n = read(report, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    // End of file gives n == 0 and so returns 0; only a whole errno counts as a failure report.
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

} // namespace

std::vector<std::string> qemu_command(const Machine &machine)
{
    std::vector<std::string> args = {kQemu,
                                     "-M",
                                     "virt",
                                     "-cpu",
                                     "cortex-a57",
                                     "-smp",
                                     std::to_string(machine.cpus),
                                     "-m",
                                     std::to_string(machine.memory_mb),
                                     "-nodefaults",
                                     "-display",
                                     "none",
                                     "-no-reboot",
                                     "-monitor",
                                     "none",
                                     "-kernel",
                                     machine.kernel,
                                     "-initrd",
                                     "/proc/self/fd/" + std::to_string(machine.initrd),
                                     "-append",
                                     machine.append};
    args.insert(args.end(), machine.extra.begin(), machine.extra.end());
    return args;
}

pid_t spawn_qemu(const char *tag, const Machine &machine, QemuStdout out)
{
    const std::vector<std::string> args = qemu_command(machine);
    std::vector<int> inherited = machine.inherited;
    inherited.push_back(machine.initrd);
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "%s: pipe: %s\n", tag, std::strerror(errno));
        return -1;
    }
    const pid_t parent = getpid();
    common::SpawnSteps steps;
    steps.prepare = [&] { return prepare_child(parent, inherited, out); };
    steps.exec_failed = [&report](int err) {
        const ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
    };
    const pid_t pid = common::spawn(common::find_in_path(kQemu), args, steps);
    close(report[1]);
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", tag, std::strerror(errno));
        close(report[0]);
        return -1;
    }
    const int err = exec_error(report[0]);
    close(report[0]);
    if (err == 0)
        return pid;
    std::fprintf(stderr, "%s: exec %s: %s\n", tag, kQemu, std::strerror(err));
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace rig::device
