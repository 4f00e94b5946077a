// SPDX-License-Identifier: BSD-3-Clause
// The booted device's guest agent: puts the stand-in driver's events, the kernel log's user
// records, process starts and ends and the stand-ins' datagrams on the console as one stream, in
// the order they happen, and carries out the host's commands from the control port in order.
// It runs at a real-time priority, so on a one-CPU device it writes each event the moment its
// source becomes readable, before the daemon can write its next trace line to the same console;
// with more CPUs the daemon runs beside it, and only the orders PROTOCOL.md names for --cpus hold.

#include "agent.h"

#include "cmdline.h"
#include "common/files.h"
#include "control_port.h"
#include "datagram_relay.h"
#include "event_writer.h"
#include "guest_backend.h"
#include "kernel_relay.h"
#include "options/kernel_words.h"
#include "pids_group.h"
#include "process_relay.h"
#include "protocol/devices.h"
#include "run_shell.h"
#include "services.h"
#include "sources.h"
#include "standins/supervisor.h"
#include "system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <poll.h>
#include <string_view>

namespace rig::device {

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace rig::device

namespace {

using namespace rig::device;

constexpr const char *kShellOptionsFlag = "--shell-options";

// When a waiting command or the port's retry next needs a look; -1 for never.
int poll_timeout(const Agent &agent)
{
    const int64_t now = now_ms();
    int64_t next = -1;
    if (agent.run.pid != 0 && !agent.run.timed_out)
        next = agent.run.deadline;
    else if (agent.services.starting.active)
        next = agent.services.starting.deadline_ms;
    const ControlPort &port = agent.port;
    if (port.retry_at > now && (next < 0 || port.retry_at < next))
        next = port.retry_at;
    if (port.fd < 0 && (next < 0 || now + kPortRetryMs < next))
        next = now + kPortRetryMs;
    if (next < 0)
        return -1;
    return next <= now ? 0 : static_cast<int>(next - now);
}

// A descriptor to watch and what to do once it is readable.
struct Source {
    int fd;
    std::function<void()> serve;
};

// The sources are served in this order when several are ready at once: a service's start
// report before its end, a kernel log write before the process events that follow it, an open
// of the daemon's file before its exec, a run's last output before its shell's end.
[[noreturn]] void serve(Agent &agent, const rig::protocol::Backend &backend)
{
    Relayed &relayed = agent.relayed;
    for (;;) {
        const bool port_live = agent.port.fd >= 0 && now_ms() >= agent.port.retry_at;
        const Source sources[] = {
            {relayed.driver, [&] { read_driver(relayed); }},
            {relayed.kmsg_writes, [&] { read_kmsg_writes(relayed); }},
            {relayed.kmsg, [&] { read_kmsg(relayed); }},
            {relayed.datagrams, [&] { read_datagrams(relayed, agent.services); }},
            {relayed.daemon_execs, [&] { read_daemon_execs(relayed, agent.daemon); }},
            {relayed.proc, [&] { read_proc_events(relayed, agent.daemon, agent.services); }},
            {agent.daemon.pidfd, [&] { read_daemon_pidfd(agent.daemon); }},
            {agent.run.out, [&] { drain_run_output(agent.run); }},
            {relayed.children, [&] { reap_children(relayed, agent.run); }},
            {port_live ? agent.port.fd : -1, [&] { read_port(agent.port); }},
        };
        constexpr size_t kCount = sizeof sources / sizeof *sources;
        pollfd fds[kCount] = {};
        for (size_t i = 0; i < kCount; ++i)
            fds[i] = pollfd{sources[i].fd, POLLIN, 0};
        if (poll(fds, kCount, poll_timeout(agent)) < 0 && errno != EINTR)
            note(errno_text("poll"));
        for (size_t i = 0; i < kCount; ++i)
            if (fds[i].revents != 0)
                sources[i].serve();
        const int64_t now = now_ms();
        check_run_deadline(agent.run, now);
        rig::standins::check_service_start(agent.services.starting, now);
        check_port(agent.port);
        handle_commands(agent.port, backend);
    }
}

// The image's init runs the agent once this way, before anything else of the device, so that no
// shell script reads the kernel command line.
int print_shell_options()
{
    const std::optional<std::string> cmdline = rig::common::read_file(kKernelCmdline);
    if (!cmdline) {
        std::fprintf(stderr, "modem-agent: %s: %s\n", kKernelCmdline, std::strerror(errno));
        return 1;
    }
    // A word not taken is noted by the agent's own run, which reads the same line.
    std::vector<std::string> problems;
    const std::string text = shell_options(guest_boot(*cmdline, problems));
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "modem-agent: stdout: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == kShellOptionsFlag)
        return print_shell_options();
    if (argc != 1) {
        std::fprintf(stderr, "usage: modem-agent [%s]\n", kShellOptionsFlag);
        return 2;
    }
    std::vector<std::string> problems;
    const rig::options::GuestBoot boot = guest_boot(kernel_cmdline(), problems);
    const rig::options::Options &opts = boot.options;
    if (!open_console(boot.frame_token))
        return 1;
    for (const std::string &problem : problems)
        note(problem + "; not used");
    set_realtime();
    Agent agent;
    answer_later_into(agent.port.commands);
    const rig::protocol::Backend backend = guest_backend(agent, opts.attr_present);
    if (const std::string wrong =
            rig::protocol::backend_mismatch(backend, rig::protocol::booted_device());
        !wrong.empty()) {
        note(wrong);
        return 1;
    }
    agent.services.wanted = rig::options::services_to_run(opts);
    agent.daemon.threads_max = opts.threads_max;
    if (agent.daemon.threads_max > 0)
        agent.daemon.pids_max = make_pids_group();
    Relayed &relayed = agent.relayed;
    relayed.children = open_children_signal();
    relayed.datagrams = open_datagrams();
    relayed.proc = open_proc_events();
    relayed.daemon_execs = watch_daemon_execs();
    // With modem.attr=absent the driver is not loaded, on purpose: nothing to note.
    if (opts.attr_present)
        relayed.driver = open_driver_events();
    relayed.kmsg = open_kmsg();
    if (relayed.kmsg >= 0)
        relayed.kmsg_writes = watch_kmsg_writes();
    if (relayed.children < 0 || relayed.datagrams < 0 || relayed.proc < 0 ||
        relayed.daemon_execs < 0)
        return 1;
    check_port(agent.port);
    if (boot.hold)
        hold_for_go(agent.port);
    start_missing_services(agent.services, true);
    serve(agent, backend);
}
