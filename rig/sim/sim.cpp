// SPDX-License-Identifier: BSD-3-Clause
#include "sim.h"

#include "bind_helper.h"
#include "cannot_run.h"
#include "cgroup.h"
#include "common/process.h"
#include "fusefs.h"
#include "loop.h"
#include "namespaces.h"
#include "ns_start.h"
#include "preflight.h"
#include "protocol/devices.h"
#include "protocol/events.h"
#include "protocol/exit_status.h"
#include "session.h"
#include "sim_backend.h"
#include "stale.h"
#include "teardown.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace rig::sim {

using namespace protocol;

namespace {

// From the private mounts to the daemon's start; an exit status when a step fails.
int set_up(Session &session)
{
    if (!prepare_rundir(session.plan))
        return teardown(session, 1);
    const std::string socket_path = session.plan.rundir + "/events.sock";
    session.datagrams = standins::open_datagram_socket(socket_path);
    if (session.datagrams < 0) {
        std::fprintf(stderr, "modem-sim: socket %s: %s\n", socket_path.c_str(),
                     std::strerror(errno));
        return teardown(session, 1);
    }
    if (!fusefs_mount(
            session.plan.rundir + "/fuse",
            [](const std::string &kind, const std::string &payload) { emit(kind, payload); }))
        return teardown(session, kCannotRun);
    if (!bind_with_helper(session.plan))
        return teardown(session, 1);
    if (session.opts.threads_max > 0 &&
        !cgroup_create(session.sweeper, session.opts.threads_max, session.cgroup_dir))
        return teardown(session, kCannotRun);
    if (!start_ns_init(session.opts, session.tools, session.plan, session.cgroup_dir, session.init,
                       session.output))
        return teardown(session, 1);
    return 0;
}

} // namespace

int run_simulator(int argc, char **argv)
{
    Session session;
    const options::ParseResult parsed =
        options::parse_command_line(argc, argv, simulated_device(), session.opts);
    if (parsed.status != options::ParseStatus::Ok)
        return options::tell_parse_failure(parsed, simulated_device());
    events_init(session.opts.interactive);
    session.loop.commands.typed = session.opts.interactive;
    session.loop.check_kmsg = session.opts.kmsg == options::KmsgMode::Missing;
    if (session.opts.start_limit_s > 0)
        session.loop.start_limit_usec = int64_t{session.opts.start_limit_s} * 1000000;
    if (const int status = preflight(session.opts, session.tools); status != 0)
        return status;
    session.plan.standin_exe = session.tools.standin_exe;
    session.plan.shell = session.tools.busybox;
    session.plan.attr_present = session.opts.attr_present;
    session.plan.kmsg = session.opts.kmsg;
    session.plan.killall = session.opts.killall;
    fusefs_set_kmsg_refuse(session.opts.kmsg == options::KmsgMode::Refuse);
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return cannot_run("ignore SIGPIPE", errno);
    // The loop's signals, blocked so that only its signalfd sees them.
    session.signals = common::blocked_signals_fd({SIGTERM, SIGINT, SIGHUP, SIGCHLD});
    if (session.signals < 0)
        return cannot_run("signalfd", errno);

    // The runtime dir's tmpfs dies with our mount namespace; its mount point is the sweeper's.
    session.sweeper = start_sweeper();
    if (session.sweeper < 0)
        return 1;
    if (!enter_private_namespaces() || !make_rundir(session.sweeper, session.plan.rundir))
        return kCannotRun;
    const Backend backend = sim_backend(session);
    session.loop.carry_out = [&backend](const std::string &command) {
        return dispatch(command, simulated_device(), backend);
    };
    // From the teardown on, nothing of the device starts.
    session.loop.on_teardown = [&session] { close_ns_control(session.init); };
    if (const std::string wrong = backend_mismatch(backend, simulated_device()); !wrong.empty()) {
        std::fprintf(stderr, "modem-sim: %s\n", wrong.c_str());
        return 1;
    }
    if (const int status = set_up(session); status != 0)
        return status;
    prompt();
    while (!session.loop.quitting)
        loop_once(session, -1);
    return teardown(session, 0);
}

} // namespace rig::sim
