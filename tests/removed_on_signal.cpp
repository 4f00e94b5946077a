// SPDX-License-Identifier: BSD-3-Clause
#include "removed_on_signal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/process.h"

namespace removed_on_signal {

namespace {

std::mutex dirs_lock;
std::set<std::string> dirs;

// Removes DIRS once this process has ended, when the processes it started, which end with it,
// and its own threads can no longer write into them: a shell that ignores the signals reads to
// the end of a pipe whose other end only this process holds, then waits a second for those
// processes to go. False if it could not be started.
bool remove_once_ended(const std::vector<std::string> &removed)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> argv = {"sh", "-c", "read -r _; sleep 1; exec rm -rf -- \"$@\"", "sh"};
    argv.insert(argv.end(), removed.begin(), removed.end());
    rig::common::SpawnSteps steps;
    steps.prepare = [&ends] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_IGN);
        return dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
    };
    const pid_t remover = rig::common::spawn("/bin/sh", argv, steps);
    close(ends[0]);
    return remover > 0;
}

// Waits for one of the signals on SIGNALS, has the directories removed, then ends the process
// by that signal.
void take_signals(int signals)
{
    signalfd_siginfo info{};
    pollfd ready{signals, POLLIN, 0};
    while (poll(&ready, 1, -1) < 0 || read(signals, &info, sizeof info) != sizeof info) {
    }
    std::vector<std::string> removed;
    {
        const std::lock_guard<std::mutex> held(dirs_lock);
        removed.assign(dirs.begin(), dirs.end());
    }
    if (!removed.empty() && !remove_once_ended(removed))
        (void)std::fprintf(stderr, "removed_on_signal: %s left: %s\n", removed.front().c_str(),
                           std::strerror(errno));
    const int sig = static_cast<int>(info.ssi_signo);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void start()
{
    const int signals = rig::common::blocked_signals_fd({SIGINT, SIGTERM, SIGHUP});
    if (signals < 0) {
        (void)std::fprintf(stderr, "removed_on_signal: signalfd: %s\n", std::strerror(errno));
        return;
    }
    std::thread(take_signals, signals).detach();
}

} // namespace

void remember(const std::string &dir)
{
    static std::once_flag started;
    std::call_once(started, start);
    const std::lock_guard<std::mutex> held(dirs_lock);
    dirs.insert(dir);
}

void forget(const std::string &dir)
{
    const std::lock_guard<std::mutex> held(dirs_lock);
    dirs.erase(dir);
}

} // namespace removed_on_signal
