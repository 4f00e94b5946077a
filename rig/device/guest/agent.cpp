// SPDX-License-Identifier: BSD-3-Clause
// The booted device's guest agent: puts the stand-in driver's events, the kernel log's user
// records, process starts and ends and the stand-ins' reports on the console as one stream, in
// the order they happen, and carries out the host's commands from the control port in order.
// It runs at a real-time priority on the one CPU, so it writes each event the moment its source
// becomes readable, before the daemon can write its next trace line to the same console.

#include "agent.h"

#include "cmdline.h"
#include "commands.h"
#include "event_writer.h"
#include "pids_group.h"
#include "protocol/escape.h"
#include "protocol/names.h"
#include "sources.h"
#include "system.h"
#include "translate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace modem_device {

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace modem_device

namespace {

using namespace modem_device;
using modem_sim::esc_text;
using modem_sim::esc_word;

constexpr const char *kDaemonPath = "/usr/sbin/modem-watchdog";
constexpr int64_t kPortRetryMs = 50;

Agent agent;

void read_port()
{
    char buf[4096];
    ssize_t n = read(agent.port, buf, sizeof buf);
    if (n > 0) {
        agent.commands.append(buf, static_cast<size_t>(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n < 0)
        note(errno_text("read control port"));
    // No host on the other end (yet): look again shortly rather than spin on the hang-up.
    agent.port_retry_at = now_ms() + kPortRetryMs;
}

void read_driver()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(agent.driver, buf, sizeof buf)) > 0) {
        agent.driver_lines.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = agent.driver_lines.find('\n')) != std::string::npos) {
            emit(driver_event(std::string_view(agent.driver_lines).substr(0, nl)));
            agent.driver_lines.erase(0, nl + 1);
        }
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    note(n == 0 ? "the driver's events stream ended" : errno_text("read driver events"));
    close(agent.driver);
    agent.driver = -1;
}

void read_kmsg()
{
    // Also called for a kernel log write, which may find it closed since the poll.
    if (agent.kmsg < 0)
        return;
    char record[8192];
    for (;;) {
        ssize_t n = read(agent.kmsg, record, sizeof record);
        // EPIPE: records were overwritten before this read; the next read goes on after them.
        if (n < 0 && errno == EPIPE)
            continue;
        if (n <= 0)
            break;
        for (const Event &event : kmsg_events(std::string_view(record, static_cast<size_t>(n))))
            emit(event);
    }
    if (errno == EAGAIN || errno == EINTR)
        return;
    note(errno_text("read /dev/kmsg"));
    close(agent.kmsg);
    agent.kmsg = -1;
}

void read_kmsg_writes()
{
    char events[4096];
    while (read(agent.kmsg_writes, events, sizeof events) > 0) {
    }
    read_kmsg();
}

void handle_report(const std::string &message)
{
    size_t sp = message.find(' ');
    std::string kind = message.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : message.substr(sp + 1);
    if (kind.empty()) {
        note("empty report: " + esc_text(message));
        return;
    }
    std::vector<std::string> words = modem_sim::split_words(rest);
    emit(kind.c_str(), rest);
    if (kind == "service-start" && words.size() >= 2)
        service_started(agent, std::atoi(words[1].c_str()), words[0]);
    else if (kind == "voice-start" && !words.empty())
        agent.voice = std::atoi(words[0].c_str());
}

void read_reports()
{
    static char data[65536];
    ssize_t n;
    while ((n = recv(agent.reports, data, sizeof data, 0)) >= 0)
        handle_report(std::string(data, static_cast<size_t>(n)));
}

std::string argv_words(pid_t pid)
{
    std::string cmdline;
    read_whole("/proc/" + std::to_string(pid) + "/cmdline", cmdline);
    std::string words;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = std::min(cmdline.find('\0', start), cmdline.size());
        words += " " + esc_word(std::string_view(cmdline).substr(start, end - start));
        start = end + 1;
    }
    return words;
}

void handle_exec(pid_t pid)
{
    char exe[256];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), exe, sizeof exe);
    if (n < 0 || std::string(exe, static_cast<size_t>(n)) != kDaemonPath)
        return;
    // First, before anything that may sleep and so let the daemon run: its limit.
    if (agent.pids_max >= 0)
        set_pids_limit(agent.pids_max, std::to_string(agent.threads_max).c_str());
    agent.daemon = pid;
    agent.daemon_status.clear();
    if (agent.daemon_pidfd >= 0)
        close(agent.daemon_pidfd);
    agent.daemon_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (agent.daemon_pidfd < 0)
        note(errno_text("pidfd_open " + std::to_string(pid)));
    emit("daemon-start", std::to_string(pid) + " " + std::to_string(pid) + argv_words(pid));
    if (agent.pids_max >= 0 && !check_in_pids_group(pid))
        set_pids_limit(agent.pids_max, "max");
}

// Its other threads may still be on their way out (a reader's interrupted read, say), so the
// main thread's end only gives the status; the pidfd says when the process is gone.
void daemon_ended()
{
    if (agent.daemon_pidfd >= 0 || agent.daemon_status.empty())
        return;
    agent.daemon = 0;
    // Init goes through its init file again for the next daemon, which takes more tasks.
    if (agent.pids_max >= 0)
        set_pids_limit(agent.pids_max, "max");
    emit("daemon-exit", agent.daemon_status);
}

void read_daemon_pidfd()
{
    close(agent.daemon_pidfd);
    agent.daemon_pidfd = -1;
    daemon_ended();
}

void handle_exit(pid_t pid, unsigned exit_code)
{
    std::string status = modem_sim::status_text(static_cast<int>(exit_code));
    auto service = agent.running.find(pid);
    if (pid == agent.daemon) {
        agent.daemon_status = status;
        daemon_ended();
    } else if (service != agent.running.end()) {
        emit("service-end", esc_word(service->second) + " " + std::to_string(pid) + " " + status);
        agent.running.erase(service);
    } else if (pid == agent.voice) {
        agent.voice = 0;
        emit("voice-end", std::to_string(pid) + " " + status);
    }
}

void handle_proc_event(const cn_msg &message)
{
    proc_event event{};
    std::memcpy(&event, message.data, std::min<size_t>(message.len, sizeof event));
    if (event.what == proc_event::PROC_EVENT_EXEC)
        handle_exec(event.event_data.exec.process_pid);
    // A thread's end is no process's end.
    else if (event.what == proc_event::PROC_EVENT_EXIT &&
             event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
        handle_exit(event.event_data.exit.process_pid, event.event_data.exit.exit_code);
}

void read_proc_events()
{
    alignas(nlmsghdr) static char buf[16384];
    for (;;) {
        ssize_t n = recv(agent.proc, buf, sizeof buf, 0);
        if (n < 0 && errno == ENOBUFS) {
            note("process events lost: the socket's buffer overflowed");
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n < 0) {
            note(errno_text("recv process events"));
            close(agent.proc);
            agent.proc = -1;
            return;
        }
        auto len = static_cast<unsigned>(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
            if (h->nlmsg_type == NLMSG_DONE)
                handle_proc_event(*static_cast<const cn_msg *>(NLMSG_DATA(h)));
    }
}

void check_port()
{
    int64_t now = now_ms();
    if (agent.port < 0 && now >= agent.port_retry_at) {
        agent.port = open_control_port();
        agent.port_retry_at = agent.port < 0 ? now + kPortRetryMs : 0;
    }
}

int poll_timeout()
{
    int64_t now = now_ms();
    int64_t next = command_deadline(agent);
    if (agent.port_retry_at > now && (next < 0 || agent.port_retry_at < next))
        next = agent.port_retry_at;
    if (agent.port < 0 && (next < 0 || now + kPortRetryMs < next))
        next = now + kPortRetryMs;
    if (next < 0)
        return -1;
    return next <= now ? 0 : static_cast<int>(next - now);
}

// A descriptor to watch and what to do once it is readable.
struct Source {
    int fd;
    void (*serve)();
};

// The sources are served in this order when several are ready at once: a service's start
// report before its end, a kernel log write before the process events that follow it, a run's
// last output before its shell's end.
[[noreturn]] void serve()
{
    for (;;) {
        bool port_live = agent.port >= 0 && now_ms() >= agent.port_retry_at;
        const Source sources[] = {
            {agent.driver, read_driver},
            {agent.kmsg_writes, read_kmsg_writes},
            {agent.kmsg, read_kmsg},
            {agent.reports, read_reports},
            {agent.proc, read_proc_events},
            {agent.daemon_pidfd, read_daemon_pidfd},
            {agent.run.out, [] { drain_run_output(agent); }},
            {agent.children, [] { reap_children(agent); }},
            {port_live ? agent.port : -1, read_port},
        };
        constexpr size_t count = sizeof sources / sizeof *sources;
        pollfd fds[count] = {};
        for (size_t i = 0; i < count; ++i)
            fds[i] = pollfd{sources[i].fd, POLLIN, 0};
        if (poll(fds, count, poll_timeout()) < 0 && errno != EINTR)
            note(errno_text("poll"));
        for (size_t i = 0; i < count; ++i)
            if (fds[i].revents != 0)
                sources[i].serve();
        check_command_deadlines(agent);
        check_port();
        handle_commands(agent);
    }
}

} // namespace

int main()
{
    if (!open_console())
        return 1;
    set_realtime();
    const std::string cmdline = kernel_cmdline();
    agent.services = services_wanted_by(cmdline);
    agent.threads_max = threads_max_of(cmdline);
    if (agent.threads_max < 0) {
        note("modem.threads_max: not a number from 1 to 99999; no limit");
        agent.threads_max = 0;
    }
    if (agent.threads_max > 0)
        agent.pids_max = make_pids_group();
    agent.children = open_children_signal();
    agent.reports = open_report_socket();
    agent.proc = open_proc_events();
    agent.driver = open_driver_events();
    agent.kmsg = open_kmsg();
    if (agent.kmsg >= 0)
        agent.kmsg_writes = watch_kmsg_writes();
    if (agent.children < 0 || agent.reports < 0 || agent.proc < 0)
        return 1;
    check_port();
    start_missing_services(agent, true);
    serve();
}
