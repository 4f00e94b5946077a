// SPDX-License-Identifier: BSD-3-Clause
#include "syscalls.h"

#include "common/names.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace device_bench {

namespace {

constexpr long kOptions = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                          PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC;
// How often a request to the tracer is repeated: one may land just before its wait.
constexpr int kRequestRetryMs = 100;

volatile sig_atomic_t mark_requested = 0;
volatile sig_atomic_t stop_requested = 0;

void request(int sig)
{
    if (sig == SIGUSR2)
        mark_requested = 1;
    else
        stop_requested = 1;
}

// Signals the tracer until it answers on fd; false when it is gone.
bool ask(const Counter &counter, int sig, int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    int ready = 0;
    do {
        if (kill(counter.tracer, sig) < 0)
            return false;
    } while ((ready = poll(&pfd, 1, kRequestRetryMs)) == 0);
    return ready > 0;
}

// Seizes and interrupts every task of pid; false after a line on stderr.
bool attach_tasks(pid_t pid)
{
    const std::string dir_path = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(dir_path.c_str());
    if (dir == nullptr) {
        std::fprintf(stderr, "device-bench: %s: %s\n", dir_path.c_str(), std::strerror(errno));
        return false;
    }
    bool attached = true;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const pid_t tid = rig::common::decimal_number(entry->d_name);
        if (ptrace(PTRACE_SEIZE, tid, nullptr, kOptions) < 0 ||
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) < 0) {
            std::fprintf(stderr, "device-bench: trace %d: %s\n", tid, std::strerror(errno));
            attached = false;
            break;
        }
    }
    closedir(dir);
    return attached;
}

// Resumes a stopped task to its next call's entry or exit, passing on a signal it was to get.
void resume(pid_t tid, int status)
{
    const int sig = WSTOPSIG(status);
    const bool own_stop = sig == (SIGTRAP | 0x80) || (status >> 16) != 0;
    ptrace(PTRACE_SYSCALL, tid, nullptr, own_stop ? 0 : sig);
}

bool is_entry(pid_t tid)
{
    __ptrace_syscall_info info{};
    return ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
           info.op == PTRACE_SYSCALL_INFO_ENTRY;
}

[[noreturn]] void run_tracer(const std::vector<pid_t> &pids, int ready, int result)
{
    // The bench ignores SIGCHLD; the stops of traced tasks come through wait all the same.
    signal(SIGCHLD, SIG_DFL);
    // No SA_RESTART: a request ends the wait for the next stop.
    struct sigaction action {};
    action.sa_handler = request;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    for (const pid_t pid : pids) {
        if (!attach_tasks(pid))
            _exit(1);
    }
    if (write(ready, "r", 1) != 1)
        _exit(1);
    long calls = 0;
    bool marked = false;
    while (stop_requested == 0) {
        if (mark_requested != 0 && !marked) {
            calls = 0;
            marked = write(ready, "m", 1) == 1;
        }
        int status = 0;
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0 || !WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80) && is_entry(tid))
            ++calls;
        resume(tid, status);
    }
    // Ending detaches every task, which goes on as it was.
    _exit(write(result, &calls, sizeof calls) == sizeof calls ? 0 : 1);
}

} // namespace

bool start_counting(const std::vector<pid_t> &pids, Counter &counter)
{
    int ready[2];
    int result[2];
    if (pipe2(ready, O_CLOEXEC) < 0 || pipe2(result, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "device-bench: pipe: %s\n", std::strerror(errno));
        return false;
    }
    counter.tracer = fork();
    if (counter.tracer == 0)
        run_tracer(pids, ready[1], result[1]);
    close(ready[1]);
    close(result[1]);
    counter.ready = ready[0];
    counter.result = result[0];
    char byte = 0;
    const bool up = counter.tracer > 0 && read(counter.ready, &byte, 1) == 1;
    if (!up)
        std::fprintf(stderr, "device-bench: the system call counter did not start\n");
    return up;
}

bool mark_counting(Counter &counter)
{
    char byte = 0;
    if (ask(counter, SIGUSR2, counter.ready) && read(counter.ready, &byte, 1) == 1)
        return true;
    std::fprintf(stderr, "device-bench: the system call counter did not take the mark\n");
    return false;
}

long stop_counting(Counter &counter)
{
    long counted = -1;
    if (!ask(counter, SIGUSR1, counter.result) ||
        read(counter.result, &counted, sizeof counted) != sizeof counted) {
        std::fprintf(stderr, "device-bench: the system call counter gave no count\n");
        counted = -1;
    }
    close(counter.ready);
    close(counter.result);
    waitpid(counter.tracer, nullptr, 0);
    return counted;
}

} // namespace device_bench
