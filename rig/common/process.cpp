// SPDX-License-Identifier: BSD-3-Clause
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace rig::common {

std::vector<char *> exec_strings(const std::vector<std::string> &strings)
{
    std::vector<char *> out(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), out.begin(),
                   [](const std::string &s) { return const_cast<char *>(s.c_str()); });
    return out;
}

void reset_signals()
{
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t spawn(const std::string &path, const std::vector<std::string> &argv, const SpawnSteps &steps)
{
    // Made before the fork: the child of a threaded caller must not allocate.
    const std::vector<char *> args = exec_strings(argv);
    const std::vector<char *> env =
        steps.env != nullptr ? exec_strings(*steps.env) : std::vector<char *>{};
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    reset_signals();
    if (steps.prepare && !steps.prepare())
        _exit(126);
    if (steps.env != nullptr)
        execve(path.c_str(), args.data(), env.data());
    else
        execv(path.c_str(), args.data());
    if (steps.exec_failed)
        steps.exec_failed(errno);
    _exit(127);
}

int blocked_signals_fd(std::initializer_list<int> signals)
{
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : signals)
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    return signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace rig::common
