// SPDX-License-Identifier: BSD-3-Clause
#include "nsinit.h"

#include "common/files.h"
#include "common/names.h"
#include "common/process.h"
#include "common/services.h"
#include "datagrams.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/lines.h"
#include "standins/datagram.h"
#include "standins/supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

// Keeps only the listed descriptors (plus 0-2), so no simulator fd such as /dev/fuse leaks in.
void close_all_except(std::vector<int> keep)
{
    // Walks the sorted list and closes the gaps. Keeping 5, 7 and 8 closes 3-4, then 6, then
    // everything from 9 up. Descriptors below next, such as 2 or an unset -1, are skipped.
    keep.push_back(2);
    std::sort(keep.begin(), keep.end());
    unsigned int next = 3;
    for (int fd : keep) {
        if (fd < static_cast<int>(next))
            continue;
        if (static_cast<unsigned int>(fd) > next)
            close_range(next, static_cast<unsigned int>(fd) - 1, 0);
        next = static_cast<unsigned int>(fd) + 1;
    }
    close_range(next, ~0U, 0);
}

void stdio_to_null()
{
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        std::fprintf(stderr, "modem-sim: open /dev/null: %s\n", std::strerror(errno));
        return;
    }
    // Only stdin and stdout are replaced; stderr stays so that the init's own error lines can
    // still be seen.
    dup2(null, 0);
    dup2(null, 1);
    close(null);
}

// The simulator closes the control pipe as its teardown begins: from then on nothing starts.
bool torn_down(int ctl_fd)
{
    pollfd pfd{ctl_fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLHUP) != 0;
}

void tell_stderr(const std::string &why)
{
    std::fprintf(stderr, "modem-sim: %s\n", why.c_str());
}

// Starts one stand-in service, which the simulator's supervisor awaits.
pid_t start_service(const NsInitConfig &cfg, const std::string &name)
{
    common::SpawnSteps steps;
    steps.env = &cfg.standin_env;
    steps.prepare = [&cfg] {
        prctl(PR_SET_PDEATHSIG, 0);
        close(cfg.ctl_fd);
        return true;
    };
    return standins::spawn_service(cfg.rundir + "/svc", name, steps, tell_stderr);
}

bool join_cgroup(const std::string &procs)
{
    int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    // Writing 0 to cgroup.procs moves the writing process itself, so no pid has to be translated
    // between namespaces.
    if (fd < 0 || write(fd, "0\n", 2) != 2) {
        std::fprintf(stderr, "modem-sim: join %s: %s\n", procs.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Waits for the daemon's exec: its end of DONE closes with the exec, or carries a byte first
// when the daemon could not be started; then the simulator learns that it has started.
void await_exec(int done)
{
    char byte = 0;
    ssize_t n = 0;
    while ((n = read(done, &byte, 1)) < 0 && errno == EINTR) {
    }
    close(done);
    if (n == 0)
        standins::send_datagram(kDaemonRunning);
}

void start_daemon(const NsInitConfig &cfg)
{
    std::string words;
    for (const std::string &arg : cfg.daemon_argv)
        words += " " + esc_word(arg);
    int done[2];
    if (pipe2(done, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "modem-sim: pipe: %s\n", std::strerror(errno));
        standins::send_datagram(std::string(kind::kDaemonExecFailed) + " " +
                                common::errno_name(errno));
        return;
    }
    const auto failed = [&done](int err) {
        standins::send_datagram(std::string(kind::kDaemonExecFailed) + " " +
                                common::errno_name(err));
        const char byte = 1;
        if (write(done[1], &byte, 1) != 1)
            std::fprintf(stderr, "modem-sim: the daemon's exec pipe: %s\n", std::strerror(errno));
    };
    common::SpawnSteps steps;
    steps.env = &cfg.daemon_env;
    steps.prepare = [&cfg, &words, &done, &failed] {
        prctl(PR_SET_PDEATHSIG, 0);
        if (torn_down(cfg.ctl_fd))
            _exit(0);
        close(cfg.ctl_fd);
        close(done[0]);
        if (dup2(cfg.out_fd, 1) < 0 || dup2(cfg.err_fd, 2) < 0 ||
            (!cfg.cgroup_procs.empty() && !join_cgroup(cfg.cgroup_procs))) {
            failed(errno);
            return false;
        }
        close(cfg.out_fd);
        close(cfg.err_fd);
        // Sent by the daemon process itself so the simulator learns its host pid.
        standins::send_datagram(std::string(kDaemonExec) + " " + std::to_string(getpid()) + words);
        return true;
    };
    steps.exec_failed = [&cfg, &failed](int err) {
        failed(err);
        std::fprintf(stderr, "modem-sim: exec %s: %s\n", cfg.daemon_path.c_str(),
                     std::strerror(err));
    };
    const pid_t pid = common::spawn(cfg.daemon_path, cfg.daemon_argv, steps);
    close(done[1]);
    if (pid < 0) {
        std::fprintf(stderr, "modem-sim: fork daemon: %s\n", std::strerror(errno));
        close(done[0]);
    } else {
        await_exec(done[0]);
    }
    close(cfg.out_fd);
    close(cfg.err_fd);
}

// Reaps every exited child, orphans included; false once no child is left.
bool reap_all(std::map<std::string, pid_t> &running)
{
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0)
            return errno != ECHILD;
        if (info.si_pid == 0)
            return true;
        pid_t pid = info.si_pid;
        const std::string name = common::comm_of(pid);
        const std::string comm = name.empty() ? "?" : name;
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) < 0)
            continue;
        const auto it = std::find_if(running.begin(), running.end(),
                                     [pid](const auto &entry) { return entry.second == pid; });
        if (it != running.end())
            running.erase(it);
        standins::send_datagram(std::string(kind::kReaped) + " " + std::to_string(pid) + " " +
                                esc_word(comm) + " " + common::status_text(wstatus));
    }
}

// Starts each service that is not running, named to the simulator first (AS, boot or restart),
// so that it awaits them before their first datagram can come.
void restart_services(const NsInitConfig &cfg, std::map<std::string, pid_t> &running,
                      const char *as)
{
    const std::vector<std::string> missing = standins::missing_services(
        cfg.services, [&running](const std::string &name) { return running.count(name) != 0; });
    std::string names;
    for (const std::string &name : missing)
        names += " " + name;
    if (torn_down(cfg.ctl_fd))
        return;
    standins::send_datagram(std::string(kServicesStarted) + " " + as + names);
    for (const std::string &name : missing) {
        const pid_t pid = start_service(cfg, name);
        if (pid > 0)
            running[name] = pid;
    }
}

[[noreturn]] void kill_all_and_exit(int sigfd)
{
    // From process 1, pid -1 reaches every other process in the namespace but not the caller.
    kill(-1, SIGKILL);
    std::map<std::string, pid_t> none;
    pollfd pfd{sigfd, POLLIN, 0};
    // Keeps reaping, and so reporting, until no child is left. The 100 ms timeout lets the loop go
    // on even without a new signal.
    while (reap_all(none)) {
        poll(&pfd, 1, 100);
        signalfd_siginfo si;
        while (read(sigfd, &si, sizeof si) == sizeof si) {
        }
    }
    _exit(0);
}

// The simulator's requests on the control pipe; its end ends the namespace.
void serve_control(const NsInitConfig &cfg, LineBuffer &pending,
                   std::map<std::string, pid_t> &running, int sigfd)
{
    char buf[256];
    const ssize_t n = read(cfg.ctl_fd, buf, sizeof buf);
    if (n <= 0)
        kill_all_and_exit(sigfd);
    for (const std::string &line : take_lines(pending, buf, static_cast<size_t>(n))) {
        if (line == kRestartLine)
            restart_services(cfg, running, kRestartLine);
        else if (line == kStartDaemonLine)
            start_daemon(cfg);
    }
}

} // namespace

void ns_init_main(const NsInitConfig &cfg)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_all_except({cfg.ctl_fd, cfg.out_fd, cfg.err_fd});
    stdio_to_null();
    prctl(PR_SET_NAME, "modem-sim-init");
    if (unshare(CLONE_NEWNS) < 0) {
        std::fprintf(stderr, "modem-sim: unshare mount namespace: %s\n", std::strerror(errno));
        _exit(1);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0) {
        std::fprintf(stderr, "modem-sim: mount /proc: %s\n", std::strerror(errno));
        _exit(1);
    }
    const int sigfd = common::blocked_signals_fd({SIGCHLD});

    std::map<std::string, pid_t> running;
    restart_services(cfg, running, kBootLine);

    LineBuffer pending;
    for (;;) {
        pollfd pfds[2] = {{cfg.ctl_fd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        if (poll(pfds, 2, -1) < 0 && errno != EINTR)
            kill_all_and_exit(sigfd);
        if (pfds[1].revents != 0) {
            signalfd_siginfo si;
            while (read(sigfd, &si, sizeof si) == sizeof si) {
            }
            reap_all(running);
        }
        if ((pfds[0].revents & POLLHUP) != 0)
            kill_all_and_exit(sigfd);
        if (pfds[0].revents != 0)
            serve_control(cfg, pending, running, sigfd);
    }
}

} // namespace rig::sim
