// SPDX-License-Identifier: BSD-3-Clause
#include "run_shell.h"

#include "common/process.h"
#include "event_writer.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "system.h"

#include <csignal>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::device {

namespace {

// Runs one shell command at a time and answers it when the shell is reaped, not when its output
// ends. start_run forks the shell with its output on a pipe, drain_run_output collects what has
// arrived, and reap_children hands the exit status to finish_run. A time-out only kills the
// process group and sets a flag; the error reply still comes by way of reap_children.
constexpr int64_t kRunLimitMs = 30000;

void finish_run(Run &run, int wstatus)
{
    // What is left in the pipe; a background child still holding it gets no more time.
    if (run.out >= 0)
        drain_run_output(run);
    if (run.out >= 0)
        close(run.out);
    const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (run.timed_out)
        answer_later(protocol::error_event("run: still running after " +
                                           std::to_string(kRunLimitMs / 1000) +
                                           " s, killed; output: " + run.output));
    else
        answer_later(protocol::OutEvent{protocol::kind::kOk, "run " + std::to_string(code) + " " +
                                                                 protocol::esc_text(run.output)});
    run = Run{};
}

} // namespace

protocol::Outcome start_run(Run &run, const std::string &command)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return protocol::Outcome::failed(errno_text("pipe"));
    common::SpawnSteps steps;
    steps.prepare = [&out] {
        prepare_child();
        // Its own process group, so that a time-out kills whatever it started as well.
        setpgid(0, 0);
        return dup2(out[1], STDOUT_FILENO) >= 0 && dup2(out[1], STDERR_FILENO) >= 0;
    };
    const pid_t pid = common::spawn("/bin/sh", {"sh", "-c", command}, steps);
    if (pid < 0) {
        const std::string why = errno_text("fork");
        close(out[0]);
        close(out[1]);
        return protocol::Outcome::failed(why);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    run = Run{pid, out[0], "", now_ms() + kRunLimitMs, false};
    return protocol::Outcome::later();
}

void drain_run_output(Run &run)
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(run.out, buf, sizeof buf)) > 0)
        run.output.append(buf, static_cast<size_t>(n));
    // Zero is the end of the pipe; a negative n, as when nothing is waiting, leaves it open for a
    // later call.
    if (n == 0) {
        close(run.out);
        run.out = -1;
    }
}

void reap_children(const Relayed &relayed, Run &run)
{
    signalfd_siginfo info{};
    // Several exits can merge into one SIGCHLD, so the signals are only discarded here and waitpid
    // is asked until no ended child is left.
    while (read(relayed.children, &info, sizeof info) == sizeof info) {
    }
    int wstatus = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0)
        if (pid == run.pid)
            finish_run(run, wstatus);
}

void check_run_deadline(Run &run, int64_t now)
{
    if (run.pid != 0 && !run.timed_out && now >= run.deadline) {
        run.timed_out = true;
        kill(-run.pid, SIGKILL);
    }
}

} // namespace rig::device
