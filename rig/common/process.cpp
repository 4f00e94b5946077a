// SPDX-License-Identifier: BSD-3-Clause
#include "process.h"

#include <algorithm>
#include <csignal>
#include <sys/signalfd.h>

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
