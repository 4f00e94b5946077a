// SPDX-License-Identifier: BSD-3-Clause
// The host's commands, the stand-in services the agent starts and run's shells.
#include "commands.h"

#include "agent.h"
#include "event_writer.h"
#include "protocol/escape.h"
#include "protocol/names.h"
#include "sources.h"
#include "standins/report.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace modem_device {

namespace {

using modem_sim::esc_text;

// Carries out the host's line commands and starts the services and shells they need.
// handle_commands takes whole lines from the queue and stops while a run or a restart is
// unfinished, so replies keep the order of the commands. A run is answered from reap_children once
// its shell is gone, a restart from service_started once the last awaited service has reported, or
// from check_command_deadlines when time is up. None of these resumes the queue: the caller has to
// call handle_commands again afterwards.
constexpr const char *kServiceDir = "/usr/sbin";
constexpr const char *kReadyLeaf = "/agent.ready";
constexpr int64_t kRunLimitMs = 30000;
constexpr int64_t kServiceStartLimitMs = 10000;

// In a child between fork and exec: the signal mask and stdin the agent's children start with.
void prepare_child()
{
    // A signal mask survives fork and exec, so whatever the agent blocks would otherwise stay
    // blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDONLY);
    // If stdin was closed, open returns 0 and /dev/null already is stdin; closing it here would
    // undo that.
    if (null > STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
}

bool start_service(const std::string &name)
{
    std::string path = std::string(kServiceDir) + "/" + name;
    // Success means only that the fork worked. When the exec fails, the child notes it and exits,
    // and the service stays awaited until the deadline.
    pid_t pid = fork();
    if (pid < 0) {
        note(errno_text("fork for " + name));
        return false;
    }
    if (pid == 0) {
        prepare_child();
        // BusyBox killall finds a name longer than the kernel's comm through argv[0].
        execl(path.c_str(), name.c_str(), static_cast<char *>(nullptr));
        note(errno_text("exec " + path));
        // _exit leaves out the exit handlers and stdio flushing that belong to the parent.
        _exit(127);
    }
    return true;
}

bool service_running(const Agent &agent, const std::string &name)
{
    return std::any_of(agent.running.begin(), agent.running.end(),
                       [&name](const auto &entry) { return entry.second == name; });
}

void say_ready()
{
    emit("ready", std::to_string(getpid()) + " " + modem_sim::esc_word(modem_sim::kDeviceRundir));
    std::string path = std::string(modem_sim::kDeviceRundir) + kReadyLeaf;
    // Nothing is written to the file; it is only created, after the ready event has gone out.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        note(errno_text(path));
    else
        close(fd);
}

void finish_restart(Agent &agent)
{
    Restart &restart = agent.restart;
    // Called after each report as well as right after the start, so the active flag keeps a later
    // report from answering twice.
    if (!restart.active || !restart.awaited.empty())
        return;
    restart.active = false;
    if (restart.boot)
        say_ready();
    else
        reply_ok("restart-services" + restart.started);
}

void give_up_restart(Agent &agent)
{
    std::string missing;
    for (const std::string &name : agent.restart.awaited)
        missing += " " + name;
    // At boot, finish_restart goes on to say ready only with this set empty.
    agent.restart.awaited.clear();
    std::string what = "no service-start within " + std::to_string(kServiceStartLimitMs / 1000) +
                       " s from" + missing;
    if (agent.restart.boot) {
        // The boot goes on: the note tells what the device lacks.
        note(what);
        finish_restart(agent);
        return;
    }
    agent.restart.active = false;
    reply_error("restart-services: " + what);
}

void start_run(Agent &agent, const std::string &command)
{
    int out[2];
    // The flag closes the pipe's own descriptors at exec; the copies dup2 makes lack it, so the
    // shell keeps its stdout and stderr.
    if (pipe2(out, O_CLOEXEC) < 0) {
        reply_error(errno_text("run: pipe"));
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        // The reply comes before the closes, which could change errno.
        reply_error(errno_text("run: fork"));
        close(out[0]);
        close(out[1]);
        return;
    }
    if (pid == 0) {
        prepare_child();
        // Its own process group, so that a time-out kills whatever it started as well.
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the agent held a write end itself, reading the pipe would never reach end of file.
    close(out[1]);
    // Lets drain_run_output stop at an empty pipe instead of holding up the agent until the shell
    // writes again.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    // A nonzero pid makes command_pending true, which holds back the commands that follow.
    agent.run = Run{pid, out[0], "", now_ms() + kRunLimitMs, false};
}

void finish_run(Agent &agent, int wstatus)
{
    // What is left in the pipe; a background child still holding it gets no more time.
    if (agent.run.out >= 0)
        drain_run_output(agent);
    // drain_run_output closes the pipe itself at end of file and sets it to -1, so it is closed
    // here only if something else still holds the write end.
    if (agent.run.out >= 0)
        close(agent.run.out);
    // As a shell reports it: exit status 3 gives 3, death by SIGKILL (9) gives 137.
    int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (agent.run.timed_out)
        reply_error("run: still running after " + std::to_string(kRunLimitMs / 1000) +
                    " s, killed; output: " + agent.run.output);
    else
        reply_ok("run " + std::to_string(code) + " " + esc_text(agent.run.output));
    // Clearing the pid ends the wait, so the next queued command may run.
    agent.run = Run{};
}

// One write, so that the driver takes the bytes as one report.
bool write_control(const char *leaf, const std::string &bytes, std::string &why)
{
    std::string path = driver_path(leaf);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = errno_text(path);
        return false;
    }
    ssize_t n = write(fd, bytes.data(), bytes.size());
    // A short write leaves errno unset, so it gets a message of its own.
    bool whole = n == static_cast<ssize_t>(bytes.size());
    if (n < 0)
        why = errno_text(path);
    else if (!whole)
        why = path + ": short write";
    close(fd);
    return whole;
}

void command_post(const std::string &arg)
{
    std::string bytes;
    std::string why;
    // Malformed text never reaches the driver; the count in the reply is of decoded bytes, not of
    // the argument's length.
    if (modem_sim::unescape(arg, bytes, why) && write_control("post", bytes, why))
        reply_ok("post " + std::to_string(bytes.size()));
    else
        reply_error("post: " + why);
}

void command_post_error(const std::string &arg)
{
    int err = modem_sim::errno_from_name(arg);
    if (err <= 0) {
        reply_error("post-error: unknown errno name: " + arg);
        return;
    }
    std::string why;
    // The driver gets the number as decimal text: EIO, 5 on Linux, is written as "5".
    if (write_control("post_error", std::to_string(err), why))
        reply_ok("post-error " + modem_sim::errno_name(err));
    else
        reply_error("post-error: " + why);
}

void command_post_empty()
{
    std::string why;
    if (write_control("post_empty", "1", why))
        reply_ok("post-empty");
    else
        reply_error("post-empty: " + why);
}

void command_signal(const Agent &agent, const std::string &arg)
{
    int sig = modem_sim::signal_from_name(arg);
    if (sig <= 0) {
        reply_error("signal: unknown signal: " + arg);
        return;
    }
    // kill with pid 0 would signal the agent's own process group.
    if (agent.daemon == 0) {
        reply_error("signal: the daemon is not running");
        return;
    }
    if (kill(agent.daemon, sig) < 0) {
        reply_error(errno_text("signal: kill " + std::to_string(agent.daemon)));
        return;
    }
    reply_ok("signal " + modem_sim::signal_name(sig));
}

// waiting, queued: the driver's counts.
void command_count(const std::string &leaf)
{
    std::string path = driver_path(leaf.c_str());
    std::string text;
    if (!read_whole(path, text)) {
        reply_error(leaf + ": " + errno_text(path));
        return;
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    reply_ok(leaf + " " + esc_text(text));
}

void command_run(Agent &agent, const std::string &arg)
{
    std::string command;
    std::string why;
    if (modem_sim::unescape(arg, command, why))
        start_run(agent, command);
    else
        reply_error("run: " + why);
}

void handle_command(Agent &agent, const std::string &line)
{
    // Only the first space splits: "run echo hi" gives "run" and "echo hi". "post " has an
    // argument, an empty one, while "post" has none and is refused.
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    bool has_arg = sp != std::string::npos;
    if (word == "post" && has_arg) {
        command_post(arg);
    } else if (word == "post-error" && has_arg) {
        command_post_error(arg);
    } else if (word == "post-empty" && !has_arg) {
        command_post_empty();
    } else if (word == "restart-services" && !has_arg) {
        // No reply here: finish_restart or give_up_restart sends it, perhaps before this call
        // returns.
        start_missing_services(agent, false);
    } else if (word == "signal" && has_arg) {
        command_signal(agent, arg);
    } else if (word == "ping" && !has_arg) {
        reply_ok("ping");
    } else if ((word == "waiting" || word == "queued") && !has_arg) {
        command_count(word);
    } else if (word == "run" && has_arg) {
        command_run(agent, arg);
    } else if (word == "kmsg" && (arg == "accept" || arg == "refuse")) {
        reply_error("kmsg: not on the booted device");
    } else if (word == "quit" && !has_arg) {
        // The host ends the machine; events go on until it does, commands are over.
        reply_ok("quit");
        agent.quitting = true;
    } else if (line.empty()) {
        reply_error("empty command");
    } else {
        reply_error("unknown or malformed command: " + esc_text(line));
    }
}

bool command_pending(const Agent &agent)
{
    // A boot start counts too, so commands that arrive early wait until ready has been said.
    return agent.run.pid != 0 || agent.restart.active;
}

} // namespace

void start_missing_services(Agent &agent, bool boot)
{
    Restart &restart = agent.restart;
    restart = Restart{};
    restart.active = true;
    restart.boot = boot;
    restart.deadline = now_ms() + kServiceStartLimitMs;
    for (const std::string &name : agent.services) {
        // A service that cannot be forked is not awaited, so it does not hold up the answer.
        if (!service_running(agent, name) && start_service(name)) {
            restart.awaited.insert(name);
            restart.started += " " + name;
        }
    }
    // With nothing to wait for, no report would come to finish the restart, so it is answered now.
    finish_restart(agent);
}

void service_started(Agent &agent, pid_t pid, const std::string &name)
{
    agent.running[pid] = name;
    // Erasing a name that is not awaited does nothing, so a report outside a restart just updates
    // the map.
    agent.restart.awaited.erase(name);
    finish_restart(agent);
}

void handle_commands(Agent &agent)
{
    size_t nl;
    // With "ping", "run ls" and "ping" queued, the first is answered, the second starts its shell
    // and the third stays queued. An unfinished last line stays as well.
    while (!agent.quitting && !command_pending(agent) &&
           (nl = agent.commands.find('\n')) != std::string::npos) {
        std::string line = agent.commands.substr(0, nl);
        agent.commands.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        handle_command(agent, line);
    }
}

void drain_run_output(Agent &agent)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(agent.run.out, buf, sizeof buf)) > 0)
        agent.run.output.append(buf, static_cast<size_t>(n));
    // 0 means every write end is closed; -1, as for an empty pipe, leaves it open for a later
    // call.
    if (n == 0) {
        close(agent.run.out);
        agent.run.out = -1;
    }
}

void reap_children(Agent &agent)
{
    signalfd_siginfo info;
    // Emptied before waitpid, so that a child ending later makes the descriptor readable again.
    // The descriptor must be non-blocking, or the last read would stall.
    while (read(agent.children, &info, sizeof info) == sizeof info) {
    }
    int wstatus = 0;
    pid_t pid;
    // Pending SIGCHLDs merge, so one record may stand for several children. Services are reaped
    // here too, but only the shell's end leads to a reply.
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0)
        if (pid == agent.run.pid)
            finish_run(agent, wstatus);
}

void check_command_deadlines(Agent &agent)
{
    int64_t now = now_ms();
    if (agent.run.pid != 0 && !agent.run.timed_out && now >= agent.run.deadline) {
        // Stops a second kill; the reply waits until finish_run sees the flag.
        agent.run.timed_out = true;
        // The negative pid addresses the process group start_run's child made for itself.
        kill(-agent.run.pid, SIGKILL);
    }
    if (agent.restart.active && now >= agent.restart.deadline)
        give_up_restart(agent);
}

int64_t command_deadline(const Agent &agent)
{
    // A run already killed has no deadline left; its end arrives through reap_children.
    if (agent.run.pid != 0 && !agent.run.timed_out)
        return agent.run.deadline;
    if (agent.restart.active)
        return agent.restart.deadline;
    return -1;
}

} // namespace modem_device
