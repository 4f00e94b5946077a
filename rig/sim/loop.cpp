// SPDX-License-Identifier: BSD-3-Clause
#include "loop.h"

#include "fusefs.h"
#include "protocol/devices.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"
#include "protocol/names.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

// Carries out what was read, in order; after a quit, or once stdin has ended and every
// command read before has its answer, the teardown begins.
void serve_commands(Session &session, const Backend &backend)
{
    Input &input = session.input;
    if (input.quitting)
        return;
    run_commands(input.commands, simulated_device(), backend,
                 [](const OutEvent &reply) { emit(reply); });
    if (const std::string reason = end_of_commands(input.commands, input.open); !reason.empty())
        begin_quit(session, reason);
}

void read_stdin(Session &session)
{
    char data[4096];
    const ssize_t n = read(STDIN_FILENO, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0)
        session.input.open = false;
    else
        queue_input(session.input.commands, data, static_cast<size_t>(n));
}

void handle_signals(Session &session)
{
    signalfd_siginfo si{};
    while (read(session.signals, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT || si.ssi_signo == SIGHUP)
            begin_quit(session, "signal " + signal_name(static_cast<int>(si.ssi_signo)));
    }
    int wstatus = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0) {
        if (pid == session.init.pid) {
            session.init.pid = -1;
            begin_quit(session, "namespace init ended: " + status_text(wstatus));
        }
    }
}

} // namespace

void begin_quit(Session &session, const std::string &reason)
{
    if (!session.input.quitting && !reason.empty())
        emit(kind::kTeardown, esc_text(reason));
    session.input.quitting = true;
    close_ns_control(session.init);
}

void drain_datagrams(Session &session)
{
    standins::Datagram datagram;
    while (standins::receive_datagram(session.datagrams, datagram)) {
        const DatagramMeaning meaning = handle_datagram(
            datagram, session.plan.rundir, session.input.quitting, session.roles, session.output);
        if (meaning == DatagramMeaning::Ready)
            session.input.ready = true;
        else if (meaning == DatagramMeaning::RestartAnswered)
            session.input.commands.waiting = false;
    }
}

// Daemon output first, so that its lines precede what it did next.
void loop_once(Session &session, const Backend &backend, int timeout_ms)
{
    // Nothing is read before ready, so that no command is answered by a device not yet up.
    const bool reading = session.input.ready && session.input.open && !session.input.quitting;
    pollfd pfds[] = {{session.output.out.fd, POLLIN, 0}, {session.output.err.fd, POLLIN, 0},
                     {session.datagrams, POLLIN, 0},     {fusefs_fd(), POLLIN, 0},
                     {session.signals, POLLIN, 0},       {reading ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(pfds, sizeof pfds / sizeof *pfds, timeout_ms) < 0 && errno != EINTR)
        return;
    drain_daemon_pipes(session.output);
    drain_datagrams(session);
    if (pfds[3].revents != 0 && !fusefs_process())
        emit(kind::kNote, "FUSE session ended");
    drain_datagrams(session);
    if (pfds[4].revents != 0)
        handle_signals(session);
    if (pfds[5].revents != 0)
        read_stdin(session);
    serve_commands(session, backend);
}

} // namespace rig::sim
