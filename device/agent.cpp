// SPDX-License-Identifier: BSD-3-Clause
// The booted device's guest agent: puts the stand-in driver's events, the kernel log's user
// records, process starts and ends and the stand-ins' reports on the console as one stream, in
// the order they happen, and carries out the host's commands from the control port in order.
// It runs at a real-time priority on the one CPU, so it writes each event the moment its source
// becomes readable, before the daemon can write its next trace line to the same console.

#include "escape.h"
#include "names.h"
#include "report.h"
#include "translate.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using modem_device::Event;
using modem_sim::esc_text;
using modem_sim::esc_word;

// Runs a single-threaded poll loop around one global Agent. main opens the sources, starts the
// services and enters serve(), where each ready source has a reader that turns its input into
// events for the console. Bytes from the control port collect in a buffer and are carried out line
// by line. Two commands may finish later, a shell run and a restart of services; while either is
// pending, the lines behind it stay in the buffer. Reports, process exits and deadlines complete
// them, and the loop then takes up the next line.
constexpr const char *kConsole = "/dev/console";
constexpr const char *kDriverDir = "/sys/kernel/debug/modem_rproc_standin";
constexpr const char *kDaemonPath = "/usr/sbin/modem-watchdog";
constexpr const char *kServiceDir = "/usr/sbin";
constexpr const char *kReadyFile = "/run/modem-device/agent.ready";
constexpr const char *kPortsDir = "/sys/class/virtio-ports";
constexpr const char *kPortName = "modem.ctl";
constexpr const char *kNoServiceOption = "modem.no_service=";
constexpr int kRealtimePriority = 50;
constexpr int64_t kPortRetryMs = 50;
// The timeout reply prints this limit divided by 1000, so keep it a whole number of seconds.
constexpr int64_t kRunLimitMs = 30000;
constexpr int64_t kServiceStartLimitMs = 10000;

// A command whose answer waits for something; later commands wait their turn behind it.
struct Run {
    // Zero means that no run is in progress. The pid stays set after a timeout until the shell is
    // reaped, which keeps later commands waiting.
    pid_t pid = 0;
    // The read end of the shell's output pipe, or -1 once its end was seen. The shell can still be
    // alive then.
    int out = -1;
    std::string output;
    int64_t deadline = 0;
    bool timed_out = false;
};

// Used for the first start at boot and for the restart-services command. It is complete when
// awaited is empty; boot decides whether that gives a ready event or a command reply.
struct Restart {
    bool active = false;
    bool boot = false;
    std::string started;
    std::set<std::string> awaited;
    int64_t deadline = 0;
};

// A descriptor of -1 marks a source that is absent or closed. poll skips negative descriptors, so
// a reader drops its source from the loop by closing it and storing -1.
struct Agent {
    int console = -1;
    int driver = -1;
    std::string driver_lines;
    int kmsg = -1;
    int kmsg_writes = -1;
    int proc = -1;
    int reports = -1;
    int children = -1;
    int port = -1;
    int64_t port_retry_at = 0;
    // Bytes from the port that are not yet carried out; the tail may be an incomplete line.
    std::string commands;
    bool quitting = false;
    std::vector<std::string> services;
    // Filled from service-start reports and not at the fork, so a service that has not reported
    // yet does not count as running.
    std::map<pid_t, std::string> running;
    pid_t daemon = 0;
    pid_t voice = 0;
    Run run;
    Restart restart;
};

Agent agent;

// The monotonic clock keeps deadlines unaffected by changes of the wall clock. 12 s and 345678901
// ns give 12345.
int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void emit(const Event &event)
{
    // One write per event: the console's write lock keeps it whole among the daemon's lines.
    std::string line = modem_device::event_line(event);
    // A failure here cannot be reported, since note() would write to the same console.
    if (write(agent.console, line.data(), line.size()) < 0)
        std::abort();
}

void emit(const char *kind, const std::string &payload)
{
    emit(Event{kind, payload});
}

// The agent's own failures go into the stream as notes, where the host sees them in order.
void note(const std::string &what)
{
    emit("note", "agent: " + esc_text(what));
}

// The detail goes out as it stands, so callers escape any free text in it first. reply_error
// escapes its message itself and takes raw text.
void reply_ok(const std::string &detail)
{
    emit("ok", detail);
}

void reply_error(const std::string &message)
{
    emit("error", esc_text(message));
}

// Reads errno, so call it directly after the failing call, before another one can change it.
std::string errno_text(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// True only if the end of the file was reached. After a failed read, out holds the bytes read so
// far; after a failed open it is left untouched. errno is carried across close so that callers can
// still report the cause.
bool read_whole(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    int err = errno;
    close(fd);
    errno = err;
    return n == 0;
}

std::string driver_path(const char *leaf)
{
    return std::string(kDriverDir) + "/" + leaf;
}

// One write, so that the driver takes the bytes as one report.
bool write_control(const char *leaf, const std::string &bytes, std::string &err)
{
    int fd = open(driver_path(leaf).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno_text(driver_path(leaf).c_str());
        return false;
    }
    // A short write is an error and is not continued, because the driver would take the remainder
    // as a second report.
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0)
        err = errno_text(driver_path(leaf).c_str());
    else if (static_cast<size_t>(n) != bytes.size())
        err = driver_path(leaf) + ": short write";
    close(fd);
    return n >= 0 && static_cast<size_t>(n) == bytes.size();
}

void set_realtime()
{
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    // Reset on fork: the services, the daemon's commands and run's shells stay ordinary tasks.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) < 0)
        note(errno_text("sched_setscheduler SCHED_FIFO"));
    // Memory is locked because a page fault would hold up an event in spite of the real-time
    // priority. If either call fails, the agent notes it and goes on.
    if (mlockall(MCL_CURRENT | MCL_FUTURE) < 0)
        note(errno_text("mlockall"));
}

// The option may appear several times, and its lists add up: with "a,b" in one and "c" in another,
// all three are left out. A listed name that matches no service has no effect. If the command line
// cannot be opened, every service is wanted.
std::vector<std::string> wanted_services()
{
    std::string cmdline;
    if (!read_whole("/proc/cmdline", cmdline))
        note(errno_text("/proc/cmdline"));
    std::set<std::string> left_out;
    size_t at = 0;
    while ((at = cmdline.find(kNoServiceOption, at)) != std::string::npos) {
        at += std::strlen(kNoServiceOption);
        // When the option ends the text, end is npos, and substr cuts the length at the end of the
        // string.
        size_t end = cmdline.find_first_of(" \n", at);
        std::string list = cmdline.substr(at, end - at);
        size_t start = 0;
        for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
            left_out.insert(list.substr(start, comma - start));
        left_out.insert(list.substr(start));
    }
    std::vector<std::string> wanted;
    for (const char *name : modem_sim::kServiceNames)
        if (left_out.count(name) == 0)
            wanted.emplace_back(name);
    return wanted;
}

int open_driver_events()
{
    int fd = open(driver_path("events").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        note(errno_text(driver_path("events").c_str()));
    return fd;
}

// From the end: what the kernel logged before the agent started is no event of this run.
int open_kmsg()
{
    int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing /dev/kmsg is accepted silently; other failures leave a note.
        if (errno != ENOENT)
            note(errno_text("/dev/kmsg"));
        return -1;
    }
    if (lseek(fd, 0, SEEK_END) < 0)
        note(errno_text("lseek /dev/kmsg"));
    return fd;
}

// The kernel wakes /dev/kmsg's readers a timer tick after a write, by when the writer may have
// traced its next step; a write's inotify event wakes the agent within the write itself.
int watch_kmsg_writes()
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        note(errno_text("inotify_init1"));
        return -1;
    }
    if (inotify_add_watch(fd, "/dev/kmsg", IN_MODIFY) < 0) {
        note(errno_text("inotify_add_watch /dev/kmsg"));
        close(fd);
        return -1;
    }
    return fd;
}

int open_proc_events()
{
    int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (fd < 0) {
        note(errno_text("socket NETLINK_CONNECTOR"));
        return -1;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        note(errno_text("bind CN_IDX_PROC"));
        close(fd);
        return -1;
    }
    // The netlink header is built in place through casts, so the buffer needs its alignment.
    // Joining the group in bind is not enough: the kernel sends process events only after the
    // listen request below.
    alignas(nlmsghdr) char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof(int))] = {};
    auto *header = reinterpret_cast<nlmsghdr *>(buf);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(int));
    header->nlmsg_type = NLMSG_DONE;
    auto *message = static_cast<cn_msg *>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(int);
    const int op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (send(fd, buf, header->nlmsg_len, 0) < 0) {
        note(errno_text("PROC_CN_MCAST_LISTEN"));
        close(fd);
        return -1;
    }
    return fd;
}

int open_report_socket()
{
    if (mkdir(modem_sim::kDeviceRundir, 0755) < 0 && errno != EEXIST) {
        note(errno_text(modem_sim::kDeviceRundir));
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        note(errno_text("socket AF_UNIX"));
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, modem_sim::kDeviceSock, sizeof addr.sun_path - 1);
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink(modem_sim::kDeviceSock);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        note(errno_text(modem_sim::kDeviceSock));
        close(fd);
        return -1;
    }
    return fd;
}

int open_children_signal()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    // A signalfd receives only blocked signals; unblocked, SIGCHLD would take its default action
    // and be lost here. Children inherit the mask, which is why prepare_child clears it.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        note(errno_text("signalfd"));
    return fd;
}

// The control port's node, once virtio_console has been told of it by the host.
std::string find_port()
{
    DIR *dir = opendir(kPortsDir);
    if (dir == nullptr)
        return "";
    std::string found;
    while (dirent *entry = readdir(dir)) {
        std::string name;
        // The name attribute in sysfs ends with a newline, so the comparison includes one.
        if (entry->d_name[0] != '.' &&
            read_whole(std::string(kPortsDir) + "/" + entry->d_name + "/name", name) &&
            name == std::string(kPortName) + "\n") {
            found = std::string("/dev/") + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A port that is not there yet is no error: agent.port stays -1 and check_deadlines tries again.
void open_port()
{
    std::string path = find_port();
    if (path.empty())
        return;
    agent.port = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (agent.port < 0)
        note(errno_text(path.c_str()));
}

// In a child between fork and exec: the signal mask and stdin the agent's children start with.
void prepare_child()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDONLY);
    // If stdin was closed, open itself returns descriptor 0, which then has to stay open. That is
    // also why it is opened without O_CLOEXEC.
    if (null >= 0 && null != STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
}

// True means that the fork worked, not that the program runs. If exec fails, the child leaves a
// note and exits, and the missing service-start shows when the restart's deadline passes.
bool start_service(const std::string &name)
{
    std::string path = std::string(kServiceDir) + "/" + name;
    pid_t pid = fork();
    if (pid < 0) {
        note(errno_text(("fork for " + name).c_str()));
        return false;
    }
    if (pid == 0) {
        prepare_child();
        // BusyBox killall finds a name longer than the kernel's comm through argv[0].
        execl(path.c_str(), name.c_str(), static_cast<char *>(nullptr));
        // The console descriptor is still open in the child, since close-on-exec acts only when
        // exec succeeds.
        note(errno_text(("exec " + path).c_str()));
        _exit(127);
    }
    return true;
}

bool service_running(const std::string &name)
{
    for (const auto &entry : agent.running)
        if (entry.second == name)
            return true;
    return false;
}

// Does nothing while a service is awaited or when no restart is active, so it can be called after
// any change to the awaited set. With started at " a b", the reply reads "restart-services a b".
void finish_restart()
{
    Restart &restart = agent.restart;
    if (!restart.active || !restart.awaited.empty())
        return;
    restart.active = false;
    if (!restart.boot) {
        reply_ok("restart-services" + restart.started);
        return;
    }
    emit("ready", std::to_string(getpid()) + " " + esc_word(modem_sim::kDeviceRundir));
    int fd = open(kReadyFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        note(errno_text(kReadyFile));
    else
        close(fd);
}

// Replaces the whole Restart, so none may be pending; handle_commands sees to that for the
// command, and main calls this before serving.
void start_missing_services(bool boot)
{
    Restart &restart = agent.restart;
    restart = Restart{};
    restart.active = true;
    restart.boot = boot;
    restart.deadline = now_ms() + kServiceStartLimitMs;
    for (const std::string &name : agent.services) {
        if (!service_running(name) && start_service(name)) {
            // Adding the name after the fork misses no report, because reports are read only from
            // serve().
            restart.awaited.insert(name);
            restart.started += " " + name;
        }
    }
    // With nothing to start, no report would arrive to complete the restart, so it is completed
    // here.
    finish_restart();
}

void give_up_restart()
{
    std::string missing;
    for (const std::string &name : agent.restart.awaited)
        missing += " " + name;
    // At boot the emptied set lets finish_restart go through, so the ready event still comes,
    // after the note. For the command the result is an error reply instead.
    agent.restart.awaited.clear();
    if (agent.restart.boot) {
        note("no service-start within the limit from" + missing);
        finish_restart();
        return;
    }
    agent.restart.active = false;
    reply_error("restart-services: no service-start within the limit from" + missing);
}

void start_run(const std::string &command)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) {
        reply_error(errno_text("run: pipe"));
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        reply_error(errno_text("run: fork"));
        close(out[0]);
        close(out[1]);
        return;
    }
    if (pid == 0) {
        prepare_child();
        // A process group of its own lets the timeout kill the shell together with the processes
        // it started in that group.
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the agent held a write end itself, the pipe would never report its end.
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    agent.run = Run{pid, out[0], "", now_ms() + kRunLimitMs, false};
}

// Called when the pipe is readable and once more when the shell was reaped. An empty pipe leaves
// the descriptor open; the end of output closes it, since poll would otherwise report the hang-up
// in every round.
void drain_run_output()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(agent.run.out, buf, sizeof buf)) > 0)
        agent.run.output.append(buf, static_cast<size_t>(n));
    if (n == 0) {
        close(agent.run.out);
        agent.run.out = -1;
    }
}

void finish_run(int wstatus)
{
    // The shell's last output can still be in the pipe when its exit is collected. The pipe is
    // then closed without waiting for its end, since a background process may still hold the other
    // side.
    if (agent.run.out >= 0) {
        drain_run_output();
        if (agent.run.out >= 0)
            close(agent.run.out);
    }
    // A shell ended by a signal gets the usual shell code: SIGKILL, number 9, gives 137.
    int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (agent.run.timed_out)
        reply_error("run: still running after " + std::to_string(kRunLimitMs / 1000) +
                    " s, killed; output: " + agent.run.output);
    else
        reply_ok("run " + std::to_string(code) + " " + esc_text(agent.run.output));
    // Setting the pid back to 0 lets handle_commands go on with the next line.
    agent.run = Run{};
}

void reap_children()
{
    signalfd_siginfo info;
    // The records are thrown away, because pending SIGCHLDs merge and one may stand for several
    // children. waitpid below finds them all. Ended services are reaped here too, but their events
    // come from handle_exit.
    while (read(agent.children, &info, sizeof info) == sizeof info) {
    }
    int wstatus = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0)
        if (pid == agent.run.pid)
            finish_run(wstatus);
}

void command_post_error(const std::string &arg)
{
    int err = modem_sim::errno_from_name(arg);
    if (err <= 0) {
        reply_error("post-error: unknown errno name: " + arg);
        return;
    }
    std::string why;
    if (write_control("post_error", std::to_string(err), why))
        reply_ok("post-error " + modem_sim::errno_name(err));
    else
        reply_error("post-error: " + why);
}

void command_signal(const std::string &arg)
{
    int sig = modem_sim::signal_from_name(arg);
    if (sig <= 0) {
        reply_error("signal: unknown signal: " + arg);
        return;
    }
    // Without this test, kill with pid 0 would signal the agent's own process group.
    if (agent.daemon == 0) {
        reply_error("signal: the daemon is not running");
        return;
    }
    if (kill(agent.daemon, sig) < 0) {
        reply_error("signal: kill " + std::to_string(agent.daemon) + ": " + std::strerror(errno));
        return;
    }
    reply_ok("signal " + modem_sim::signal_name(sig));
}

// The command word is also the name of the driver file that is read and the first word of the
// reply.
void command_count(const std::string &leaf)
{
    std::string text;
    if (!read_whole(driver_path(leaf.c_str()), text)) {
        reply_error(leaf + ": " + errno_text(driver_path(leaf.c_str()).c_str()));
        return;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    reply_ok(leaf + " " + esc_text(text));
}

void handle_command(std::string line)
{
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    // Tells "post" from "post " with an empty argument: the first falls through to the malformed
    // reply, the second posts zero bytes.
    bool has_arg = sp != std::string::npos;
    std::string bytes, why;
    if (word == "post" && has_arg) {
        if (!modem_sim::unescape(arg, bytes, why))
            reply_error("post: " + why);
        else if (write_control("post", bytes, why))
            reply_ok("post " + std::to_string(bytes.size()));
        else
            reply_error("post: " + why);
    } else if (word == "post-error" && has_arg) {
        command_post_error(arg);
    } else if (word == "post-empty" && !has_arg) {
        if (write_control("post_empty", "1", why))
            reply_ok("post-empty");
        else
            reply_error("post-empty: " + why);
    } else if (word == "restart-services" && !has_arg) {
        // The reply comes from finish_restart or give_up_restart, and that of a started run from
        // finish_run.
        start_missing_services(false);
    } else if (word == "signal" && has_arg) {
        command_signal(arg);
    } else if (word == "ping" && !has_arg) {
        reply_ok("ping");
    } else if ((word == "waiting" || word == "queued") && !has_arg) {
        command_count(word);
    } else if (word == "run" && has_arg) {
        if (modem_sim::unescape(arg, bytes, why))
            start_run(bytes);
        else
            reply_error("run: " + why);
    } else if (word == "kmsg" && (arg == "accept" || arg == "refuse")) {
        reply_error("kmsg: not on the booted device");
    } else if (word == "quit" && !has_arg) {
        // The host ends the machine; the events go on until it does.
        reply_ok("quit");
        agent.quitting = true;
    } else if (line.empty()) {
        reply_error("empty command");
    } else {
        reply_error("unknown or malformed command: " + esc_text(line));
    }
}

bool command_pending()
{
    return agent.run.pid != 0 || agent.restart.active;
}

// The conditions are tested again for each line, because a command may start a run or a restart.
// In "run x", "ping", the ping stays buffered until the run is answered.
void handle_commands()
{
    size_t nl;
    while (!agent.quitting && !command_pending() &&
           (nl = agent.commands.find('\n')) != std::string::npos) {
        std::string line = agent.commands.substr(0, nl);
        agent.commands.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        handle_command(line);
    }
}

void read_port()
{
    char buf[4096];
    // One read per round is enough, since poll reports the port again while bytes remain.
    ssize_t n = read(agent.port, buf, sizeof buf);
    if (n > 0) {
        agent.commands.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
        // No host on the other end yet: look again shortly rather than spin on the hang-up.
        agent.port_retry_at = now_ms() + kPortRetryMs;
    } else if (errno != EAGAIN && errno != EINTR) {
        note(errno_text("read control port"));
        agent.port_retry_at = now_ms() + kPortRetryMs;
    }
}

void read_driver()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(agent.driver, buf, sizeof buf)) > 0) {
        agent.driver_lines.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = agent.driver_lines.find('\n')) != std::string::npos) {
            // The view points into driver_lines, so the event has to be made and written before
            // the line is erased. A line split between two reads waits in the buffer for its
            // newline.
            emit(modem_device::driver_event(std::string_view(agent.driver_lines).substr(0, nl)));
            agent.driver_lines.erase(0, nl + 1);
        }
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        note(n == 0 ? "the driver's events stream ended" : errno_text("read driver events"));
        close(agent.driver);
        agent.driver = -1;
    }
}

void read_kmsg()
{
    char record[8192];
    for (;;) {
        // Each read of /dev/kmsg returns one record, so the loop goes on until none is left.
        ssize_t n = read(agent.kmsg, record, sizeof record);
        // EPIPE: records were overwritten before this read; the next read goes on after them.
        if (n < 0 && errno == EPIPE)
            continue;
        if (n <= 0)
            break;
        for (const Event &event :
             modem_device::kmsg_events(std::string_view(record, static_cast<size_t>(n))))
            emit(event);
    }
    if (errno != EAGAIN && errno != EINTR) {
        note(errno_text("read /dev/kmsg"));
        close(agent.kmsg);
        agent.kmsg = -1;
    }
}

void read_kmsg_writes()
{
    char events[4096];
    // The inotify events carry nothing that is needed, but left unread they would wake poll again
    // at once.
    while (read(agent.kmsg_writes, events, sizeof events) > 0) {
    }
    if (agent.kmsg >= 0)
        read_kmsg();
}

// Takes a kind and its words: "service-start a 123" records pid 123 as a and stops waiting for a.
// Other kinds are passed on with no change to the state.
void handle_report(const std::string &message)
{
    size_t sp = message.find(' ');
    std::string kind = message.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : message.substr(sp + 1);
    std::vector<std::string> words = modem_sim::split_words(rest);
    if (kind == "service-start" && words.size() >= 2) {
        agent.running[std::atoi(words[1].c_str())] = words[0];
        agent.restart.awaited.erase(words[0]);
    } else if (kind == "voice-start" && !words.empty()) {
        agent.voice = std::atoi(words[0].c_str());
    }
    if (kind.empty())
        note("empty report: " + esc_text(message));
    else
        emit(kind.c_str(), rest);
}

void read_reports()
{
    static char data[65536];
    ssize_t n;
    // A datagram may be empty, so a result of 0 is a message here and not an end of stream.
    while ((n = recv(agent.reports, data, sizeof data, 0)) >= 0)
        handle_report(std::string(data, static_cast<size_t>(n)));
    // Called after the queue is drained, so the service-start events precede the reply or the
    // ready event they complete.
    finish_restart();
}

// Each argument gets a space in front, so "a", "b" becomes " a b" and can be appended directly to
// the pids. If the process is already gone, the result is empty.
std::string argv_words(pid_t pid)
{
    std::string cmdline;
    read_whole("/proc/" + std::to_string(pid) + "/cmdline", cmdline);
    std::string words;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        words += " " + esc_word(std::string_view(cmdline).substr(start, end - start));
        start = end + 1;
    }
    return words;
}

void handle_exec(pid_t pid)
{
    char exe[256];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating NUL, so the string is built from the returned length. A process
    // that has ended before this point is passed over.
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n < 0 || std::string(exe, static_cast<size_t>(n)) != kDaemonPath)
        return;
    agent.daemon = pid;
    emit("daemon-start", std::to_string(pid) + " " + std::to_string(pid) + argv_words(pid));
}

// The pid is matched against the daemon, the reported services and the voice server. An exit that
// matches none, such as that of a run's shell, gives no event.
void handle_exit(pid_t pid, unsigned exit_code)
{
    std::string status = modem_sim::status_text(static_cast<int>(exit_code));
    auto service = agent.running.find(pid);
    if (pid == agent.daemon) {
        agent.daemon = 0;
        emit("daemon-exit", status);
    } else if (service != agent.running.end()) {
        emit("service-end", esc_word(service->second) + " " + std::to_string(pid) + " " + status);
        agent.running.erase(service);
    } else if (pid == agent.voice) {
        agent.voice = 0;
        emit("voice-end", std::to_string(pid) + " " + status);
    }
}

void read_proc_events()
{
    alignas(nlmsghdr) static char buf[16384];
    for (;;) {
        ssize_t n = recv(agent.proc, buf, sizeof buf, 0);
        if (n < 0) {
            // After an overflow the socket still works, so the loss is noted and reading goes on.
            if (errno == ENOBUFS)
                note("process events lost: the socket's buffer overflowed");
            if (errno != EAGAIN && errno != EINTR && errno != ENOBUFS) {
                note(errno_text("recv process events"));
                close(agent.proc);
                agent.proc = -1;
            }
            if (errno != ENOBUFS)
                return;
            continue;
        }
        auto len = static_cast<unsigned>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len);
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != NLMSG_DONE)
                continue;
            const auto *message = static_cast<const cn_msg *>(NLMSG_DATA(h));
            proc_event event{};
            // The copy gives the event proper alignment and is limited to the size of the struct;
            // bytes that a shorter message lacks stay zero.
            std::memcpy(&event, message->data, std::min<size_t>(message->len, sizeof event));
            // A thread other than the group's leader has a pid that differs from its tgid, so its
            // exit is skipped and only the leader's counts.
            if (event.what == proc_event::PROC_EVENT_EXEC)
                handle_exec(event.event_data.exec.process_pid);
            else if (event.what == proc_event::PROC_EVENT_EXIT &&
                     event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
                handle_exit(event.event_data.exit.process_pid, event.event_data.exit.exit_code);
        }
    }
}

void check_deadlines()
{
    int64_t now = now_ms();
    // timed_out keeps the kill from being repeated. The error reply waits for finish_run, so it
    // can include the output up to the end.
    if (agent.run.pid != 0 && !agent.run.timed_out && now >= agent.run.deadline) {
        agent.run.timed_out = true;
        kill(-agent.run.pid, SIGKILL);
    }
    if (agent.restart.active && now >= agent.restart.deadline)
        give_up_restart();
    if (agent.port < 0 && now >= agent.port_retry_at) {
        open_port();
        agent.port_retry_at = now + kPortRetryMs;
    }
}

// The time to the nearest deadline, or -1 to wait without limit. At 1000, with a run due at 31000
// and a port retry at 1050, the result is 50; a deadline already past gives 0.
int poll_timeout()
{
    int64_t now = now_ms();
    int64_t next = -1;
    auto consider = [&](bool active, int64_t at) {
        if (active && (next < 0 || at < next))
            next = at;
    };
    consider(agent.run.pid != 0 && !agent.run.timed_out, agent.run.deadline);
    consider(agent.restart.active, agent.restart.deadline);
    consider(agent.port < 0 || agent.port_retry_at > now, agent.port_retry_at);
    if (next < 0)
        return -1;
    return next <= now ? 0 : static_cast<int>(next - now);
}

// The sources in the order they are served when several are ready at once: a service's start
// report before its end, the driver's read before the kernel log record that follows it.
[[noreturn]] void serve()
{
    // These indexes must match the order of the sources array below, with kCount last as its size.
    enum { kDriver, kKmsgWrites, kKmsg, kReports, kProc, kChildren, kRunOut, kPort, kCount };
    for (;;) {
        pollfd fds[kCount] = {};
        // During the retry pause the port is left out of poll, as its hang-up would end each wait
        // at once.
        bool port_live = agent.port >= 0 && now_ms() >= agent.port_retry_at;
        int sources[kCount] = {
            agent.driver, agent.kmsg_writes, agent.kmsg,    agent.reports,
            agent.proc,   agent.children,    agent.run.out, port_live ? agent.port : -1};
        for (int i = 0; i < kCount; ++i)
            fds[i] = pollfd{sources[i], POLLIN, 0};
        if (poll(fds, kCount, poll_timeout()) < 0 && errno != EINTR)
            note(errno_text("poll"));
        if (fds[kDriver].revents != 0)
            read_driver();
        if (fds[kKmsgWrites].revents != 0)
            read_kmsg_writes();
        // read_kmsg_writes may have closed the log in this same round, so the descriptor is tested
        // again along with the earlier poll result.
        if (agent.kmsg >= 0 && fds[kKmsg].revents != 0)
            read_kmsg();
        if (fds[kReports].revents != 0)
            read_reports();
        if (fds[kProc].revents != 0)
            read_proc_events();
        if (fds[kRunOut].revents != 0)
            drain_run_output();
        if (fds[kChildren].revents != 0)
            reap_children();
        if (fds[kPort].revents != 0)
            read_port();
        // Both run in every round, whatever woke it: a reader above may have completed the pending
        // command and freed the next line.
        check_deadlines();
        handle_commands();
    }
}

} // namespace

int main()
{
    // Opened first because all events and notes go through it; until then stderr is the only way
    // to report.
    agent.console = open(kConsole, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (agent.console < 0) {
        std::fprintf(stderr, "modem-agent: %s: %s\n", kConsole, std::strerror(errno));
        return 1;
    }
    set_realtime();
    agent.services = wanted_services();
    // SIGCHLD has to be blocked, and the report socket and process events open, before the first
    // service is forked, or its start or end could be missed.
    agent.children = open_children_signal();
    agent.reports = open_report_socket();
    agent.proc = open_proc_events();
    agent.driver = open_driver_events();
    agent.kmsg = open_kmsg();
    if (agent.kmsg >= 0)
        agent.kmsg_writes = watch_kmsg_writes();
    // These three are required. Without the driver's events or the kernel log the agent still
    // runs.
    if (agent.children < 0 || agent.reports < 0 || agent.proc < 0)
        return 1;
    open_port();
    start_missing_services(true);
    serve();
}
