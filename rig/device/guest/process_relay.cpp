// SPDX-License-Identifier: BSD-3-Clause
#include "process_relay.h"

#include "common/files.h"
#include "common/names.h"
#include "event_writer.h"
#include "pids_group.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/roles.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <optional>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rig::device {

namespace {

std::string argv_words(pid_t pid)
{
    const std::string cmdline =
        common::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    std::string words;
    size_t start = 0;
    while (start < cmdline.size()) {
        const size_t end = std::min(cmdline.find('\0', start), cmdline.size());
        words += " " + protocol::esc_word(std::string_view(cmdline).substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The daemon has started once the process that opened its file has done its exec, whatever
// it runs then (the daemon itself, a script's interpreter); a later exec of the same process
// (a wrapper's) is still the daemon.
void handle_exec(Daemon &daemon, pid_t pid)
{
    if (pid != daemon.opening)
        return;
    daemon.opening = 0;
    // First, before anything that may sleep and so let the daemon run: its limit.
    if (daemon.pids_max >= 0)
        set_pids_limit(daemon.pids_max, std::to_string(daemon.threads_max).c_str());
    daemon.pid = pid;
    daemon.status.clear();
    if (daemon.pidfd >= 0)
        close(daemon.pidfd);
    daemon.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (daemon.pidfd < 0)
        note(errno_text("pidfd_open " + std::to_string(pid)));
    emit(protocol::kind::kDaemonStart,
         std::to_string(pid) + " " + std::to_string(pid) + argv_words(pid));
    if (daemon.pids_max >= 0 && !check_in_pids_group(pid))
        set_pids_limit(daemon.pids_max, "max");
}

// Its other threads may still be on their way out (a reader's interrupted read, say), so the
// main thread's end only gives the status; the pidfd says when the process is gone.
void daemon_ended(Daemon &daemon)
{
    if (daemon.pidfd >= 0 || daemon.status.empty())
        return;
    daemon.pid = 0;
    // Init goes through its init file again for the next daemon, which takes more tasks.
    if (daemon.pids_max >= 0)
        set_pids_limit(daemon.pids_max, "max");
    emit(protocol::kind::kDaemonExit, daemon.status);
}

void handle_exit(Daemon &daemon, Services &services, pid_t pid, unsigned exit_code)
{
    const std::string status = common::status_text(static_cast<int>(exit_code));
    if (pid == daemon.opening) {
        // The kernel says no errno: the end of the process whose exec failed is what is known.
        daemon.opening = 0;
        emit(protocol::kind::kDaemonExecFailed, status);
    } else if (pid == daemon.pid) {
        daemon.status = status;
        daemon_ended(daemon);
    } else if (const std::optional<protocol::OutEvent> end =
                   protocol::end_event(services.running, pid, status)) {
        emit(*end);
    }
}

void handle_proc_event(Daemon &daemon, Services &services, const cn_msg &message)
{
    proc_event event{};
    // Copied out because the data behind the 20-byte cn_msg need not be aligned for a proc_event.
    // The min bounds the copy by both sizes, and bytes a shorter message lacks stay zero.
    std::memcpy(&event, message.data, std::min<size_t>(message.len, sizeof event));
    if (event.what == proc_event::PROC_EVENT_EXEC)
        handle_exec(daemon, event.event_data.exec.process_pid);
    // A thread's end is no process's end.
    else if (event.what == proc_event::PROC_EVENT_EXIT &&
             event.event_data.exit.process_pid == event.event_data.exit.process_tgid)
        handle_exit(daemon, services, event.event_data.exit.process_pid,
                    event.event_data.exit.exit_code);
}

} // namespace

void read_proc_events(Relayed &relayed, Daemon &daemon, Services &services)
{
    alignas(nlmsghdr) static char buf[16384];
    for (;;) {
        const ssize_t n = recv(relayed.proc, buf, sizeof buf, 0);
        if (n < 0 && errno == ENOBUFS) {
            note("process events lost: the socket's buffer overflowed");
            // ENOBUFS tells of lost messages, not of a broken socket, so reading goes on.
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n < 0) {
            note(errno_text("recv process events"));
            close(relayed.proc);
            relayed.proc = -1;
            return;
        }
        auto len = static_cast<unsigned>(n);
        // NLMSG_NEXT takes each message's size off len, so the walk ends with the bytes received
        // and not with the buffer.
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
            if (h->nlmsg_type == NLMSG_DONE)
                handle_proc_event(daemon, services, *static_cast<const cn_msg *>(NLMSG_DATA(h)));
    }
}

void read_daemon_execs(Relayed &relayed, Daemon &daemon)
{
    alignas(fanotify_event_metadata) char buf[4096];
    for (;;) {
        const ssize_t n = read(relayed.daemon_execs, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            note(errno_text("read fanotify"));
            close(relayed.daemon_execs);
            relayed.daemon_execs = -1;
            return;
        }
        auto len = static_cast<ssize_t>(n);
        for (auto *m = reinterpret_cast<fanotify_event_metadata *>(buf); FAN_EVENT_OK(m, len);
             m = FAN_EVENT_NEXT(m, len)) {
            if (m->fd >= 0)
                close(m->fd);
            if ((m->mask & FAN_OPEN_EXEC) != 0)
                daemon.opening = m->pid;
        }
    }
}

void read_daemon_pidfd(Daemon &daemon)
{
    close(daemon.pidfd);
    // Must come before the call, as daemon_ended does nothing while a pidfd is held. If no status
    // has come yet, handle_exit completes the end later.
    daemon.pidfd = -1;
    daemon_ended(daemon);
}

} // namespace rig::device
