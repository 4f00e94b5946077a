// SPDX-License-Identifier: BSD-3-Clause
#include "loop.h"

#include "common/names.h"
#include "fusefs.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"
#include "standins/supervisor.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

void handle_signals(Session &session)
{
    signalfd_siginfo si{};
    while (read(session.signals, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT || si.ssi_signo == SIGHUP)
            begin_teardown(session.loop,
                           "signal " + common::signal_name(static_cast<int>(si.ssi_signo)));
    }
    int wstatus = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0) {
        if (pid == session.init.pid) {
            session.init.pid = -1;
            device_ended(session.loop, "namespace init ended: " + common::status_text(wstatus));
        }
    }
}

// The device's own start: ready (after NOTE, naming the services that did not come), then the
// daemon.
void boot_done(Session &session, const std::string &note)
{
    if (!note.empty())
        emit(kind::kNote, esc_text(note));
    if (session.loop.quitting)
        return;
    emit(kind::kReady, std::to_string(getpid()) + " " + esc_word(session.plan.rundir));
    session.loop.ready = true;
    const std::string line = std::string(kStartDaemonLine) + "\n";
    if (write(session.init.control, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        emit(kind::kNote, "the namespace init is gone: no daemon");
}

// The end of a start: the boot goes on; restart-services is answered.
standins::StartEnd start_end(Session &session)
{
    return {[&session](const std::string &note) { boot_done(session, note); },
            [&session](bool ok, const std::string &text) {
                answer_later(session.loop, later_answer(Verb::RestartServices, ok, text));
            }};
}

} // namespace

void drain_datagrams(Session &session)
{
    standins::Datagram datagram;
    while (standins::receive_datagram(session.datagrams, datagram)) {
        const DatagramMeaning meaning =
            handle_datagram(datagram, session.loop.quitting, session.roles, session.output);
        const std::vector<std::string> &words = datagram.words;
        if (meaning == DatagramMeaning::ServicesStarted) {
            const std::vector<std::string> names(words.begin() + 1, words.end());
            session.starting.end = start_end(session);
            if (standins::begin_service_start(session.starting, words[0] == kBootLine, names,
                                              usec_since_start() / 1000))
                standins::tell_start_end(session.starting);
        } else if (meaning == DatagramMeaning::DaemonStarted) {
            session.loop.daemon_started = true;
        } else if (meaning == DatagramMeaning::DaemonExecFailed) {
            daemon_not_started(session.loop);
        }
        standins::take_service_datagram(session.starting, datagram);
    }
}

// Daemon output first, so that its lines precede what it did next.
void loop_once(Session &session, int timeout_ms)
{
    const int start_wait =
        standins::service_start_wait_ms(session.starting, usec_since_start() / 1000);
    if (start_wait >= 0 && (timeout_ms < 0 || start_wait < timeout_ms))
        timeout_ms = start_wait;
    timeout_ms = loop_timeout_ms(session.loop, timeout_ms);
    pollfd pfds[] = {{session.output.out.fd, POLLIN, 0}, {session.output.err.fd, POLLIN, 0},
                     {session.datagrams, POLLIN, 0},     {fusefs_fd(), POLLIN, 0},
                     {session.signals, POLLIN, 0},       {stdin_to_poll(session.loop), POLLIN, 0}};
    if (poll(pfds, sizeof pfds / sizeof *pfds, timeout_ms) < 0 && errno != EINTR)
        return;
    drain_daemon_pipes(session.output);
    drain_datagrams(session);
    if (pfds[3].revents != 0 && !fusefs_process())
        emit(kind::kNote, "FUSE session ended");
    drain_datagrams(session);
    if (pfds[4].revents != 0)
        handle_signals(session);
    standins::check_service_start(session.starting, usec_since_start() / 1000);
    check_start_limit(session.loop);
    if (pfds[5].revents != 0)
        read_commands(session.loop);
    serve_commands(session.loop);
}

} // namespace rig::sim
