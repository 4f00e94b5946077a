// SPDX-License-Identifier: BSD-3-Clause
#include "standin.h"

#include "common/files.h"
#include "common/names.h"
#include "common/process.h"
#include "datagram.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rig::standins {

using namespace protocol;

namespace {

// Runs one of several programs, chosen by the base name in argv[0]. The commands report their
// start and open descriptors, do their work, then report how it ended; the services report the
// same beginnings and then sleep until a signal ends them. The init script and the voice service
// meet in two places: the pid file in the run directory, which the service writes and the stop
// action reads, and a pipe whose descriptor number travels in an environment variable. End of file
// on that pipe is what the start action waits for.
std::string rundir_path(const char *leaf)
{
    const char *rundir = std::getenv(kRundirEnv);
    return std::string(rundir != nullptr ? rundir : kDeviceRundir) + "/" + leaf;
}

std::string args_text(int argc, char **argv)
{
    std::string out;
    for (int i = 1; i < argc; ++i)
        out += " " + esc_word(argv[i]);
    return out;
}

int ready_fd_from_env()
{
    const char *text = std::getenv(kReadyFdEnv);
    return text != nullptr ? common::decimal_number(text) : -1;
}

// A long-running service: announces itself, tells its starter it is up, then waits for a signal.
int run_service(const std::string &name, bool voice)
{
    int ready = ready_fd_from_env();
    unsetenv(kReadyFdEnv);
    std::string pid = std::to_string(getpid());
    if (voice) {
        std::ofstream pidfile(rundir_path("voice.pid"));
        pidfile << pid << "\n";
        if (!pidfile)
            std::fprintf(stderr, "modem-sim: %s: cannot write pid file\n", name.c_str());
    }
    std::string fds = fd_list(ready);
    send_datagram(voice ? std::string(kind::kVoiceStart) + " " + pid
                        : std::string(kind::kServiceStart) + " " + esc_word(name) + " " + pid);
    send_datagram(std::string(kind::kFds) + " " + esc_word(name) + " " + pid + " " + fds);
    if (ready > 2)
        close(ready);
    for (;;)
        pause();
}

// Follows the shell's convention: exit 3 stays 3, while death by SIGTERM (15) gives 128 + 15 =
// 143.
int exit_code(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    return 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
}

int run_killall(int argc, char **argv)
{
    std::string pid = std::to_string(getpid());
    std::string fds = fd_list(-1);
    send_datagram(std::string(kind::kCmdStart) + " " + pid + " " + common::kKillall +
                  args_text(argc, argv));
    send_datagram(std::string(kind::kFds) + " " + common::kKillall + " " + pid + " " + fds);
    const char *busybox = std::getenv(kBusyboxEnv);
    if (busybox == nullptr)
        busybox = "/bin/busybox";
    std::vector<std::string> args = {"busybox", common::kKillall};
    args.insert(args.end(), argv + 1, argv + argc);
    common::SpawnSteps steps;
    steps.exec_failed = [busybox](int err) {
        std::fprintf(stderr, "modem-sim: killall: exec %s: %s\n", busybox, std::strerror(err));
    };
    const pid_t child = common::spawn(busybox, args, steps);
    if (child < 0) {
        std::fprintf(stderr, "modem-sim: killall: fork: %s\n", std::strerror(errno));
        return 1;
    }
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    send_datagram(std::string(kind::kCmdEnd) + " " + pid + " " + common::kKillall + " " +
                  common::status_text(wstatus));
    return exit_code(wstatus);
}

bool is_voice_server(pid_t pid)
{
    const std::string name = common::comm_of(pid);
    return !name.empty() && std::string(common::kVoiceServer).rfind(name, 0) == 0;
}

void stop_voice()
{
    std::string path = rundir_path("voice.pid");
    std::ifstream pidfile(path);
    pid_t pid = 0;
    if (!(pidfile >> pid) || pid <= 1 || !is_voice_server(pid))
        return;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return;
    if (syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) < 0) {
        std::fprintf(stderr, "modem-sim: %s: signal %d: %s\n", common::kInitScript, pid,
                     std::strerror(errno));
    } else {
        pollfd pfd{pidfd, POLLIN, 0};
        if (poll(&pfd, 1, 3000) == 0)
            std::fprintf(stderr, "modem-sim: %s: voice server %d did not stop\n",
                         common::kInitScript, pid);
    }
    close(pidfd);
    unlink(path.c_str());
}

// Starts the voice server detached (its parent exits) and waits until it says it is up.
bool start_voice()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "modem-sim: %s: pipe: %s\n", common::kInitScript,
                     std::strerror(errno));
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "modem-sim: %s: fork: %s\n", common::kInitScript,
                     std::strerror(errno));
        return false;
    }
    if (child == 0) {
        // Forks the server and ends, leaving it no parent, as an init script's daemon is left.
        setsid();
        const std::string path = rundir_path("svc/") + common::kVoiceServer;
        common::SpawnSteps steps;
        steps.prepare = [&ready] {
            setenv(kReadyFdEnv, std::to_string(ready[1]).c_str(), 1);
            return fcntl(ready[1], F_SETFD, 0) == 0;
        };
        steps.exec_failed = [&path](int err) {
            std::fprintf(stderr, "modem-sim: %s: exec %s: %s\n", common::kInitScript, path.c_str(),
                         std::strerror(err));
        };
        if (common::spawn(path, {common::kVoiceServer}, steps) < 0)
            std::fprintf(stderr, "modem-sim: %s: fork: %s\n", common::kInitScript,
                         std::strerror(errno));
        _exit(0);
    }
    close(ready[1]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    pollfd pfd{ready[0], POLLIN, 0};
    char byte;
    bool up = poll(&pfd, 1, 5000) == 1 && read(ready[0], &byte, 1) == 0;
    close(ready[0]);
    if (!up)
        std::fprintf(stderr, "modem-sim: %s: voice server did not come up\n", common::kInitScript);
    return up;
}

int run_init_script(int argc, char **argv)
{
    std::string pid = std::to_string(getpid());
    std::string fds = fd_list(-1);
    send_datagram(std::string(kind::kCmdStart) + " " + pid + " " + common::kInitScript +
                  args_text(argc, argv));
    send_datagram(std::string(kind::kFds) + " " + common::kInitScript + " " + pid + " " + fds);
    std::string action = argc > 1 ? argv[1] : "";
    int rc = 0;
    if (action == "stop" || action == "restart")
        stop_voice();
    if (action == "start" || action == "restart")
        rc = start_voice() ? 0 : 1;
    if (action != "start" && action != "stop" && action != "restart") {
        std::fprintf(stderr, "Usage: %s {start|stop|restart}\n", argv[0]);
        rc = 1;
    }
    send_datagram(std::string(kind::kCmdEnd) + " " + pid + " " + common::kInitScript + " exit " +
                  std::to_string(rc));
    return rc;
}

} // namespace

int run_standin(int argc, char **argv)
{
    const char *slash = std::strrchr(argv[0], '/');
    std::string name = slash != nullptr ? slash + 1 : argv[0];
    if (name == common::kKillall)
        return run_killall(argc, argv);
    if (name == common::kInitScript)
        return run_init_script(argc, argv);
    if (name == common::kVoiceServer)
        return run_service(name, true);
    if (std::any_of(std::begin(common::kServiceNames), std::end(common::kServiceNames),
                    [&name](const char *service) { return name == service; }))
        return run_service(name, false);
    return -1;
}

} // namespace rig::standins
