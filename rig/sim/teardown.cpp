// SPDX-License-Identifier: BSD-3-Clause
#include "teardown.h"

#include "cgroup.h"
#include "common/names.h"
#include "fusefs.h"
#include "loop.h"
#include "namespaces.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

// Ends a run from whatever point it reached, in an order where each step still has what it needs.
// The event loop keeps turning while the namespace init dies, then leftover reports and daemon
// output are flushed, and only then do the FUSE server, run dir and cgroup go. The exit event is
// the last one, with the code that is also returned.
constexpr int64_t kInitEndUsec = 5000000;
constexpr int kTeardownPollMs = 50;

// Lets the namespace die, still answering FUSE so no task stays stuck in a read.
void wait_for_init(Session &session)
{
    const int64_t deadline = usec_since_start() + kInitEndUsec;
    bool killed = false;
    while (session.init.pid > 0) {
        if (!killed && usec_since_start() > deadline) {
            emit(kind::kNote, "namespace init did not end; killing it");
            kill(session.init.pid, SIGKILL);
            killed = true;
        }
        loop_once(session, kTeardownPollMs);
    }
}

} // namespace

int teardown(Session &session, int code)
{
    if (code != 0)
        begin_teardown(session.loop, "setup failed");
    close_ns_control(session.init);
    if (session.init.pid > 0) {
        if (session.signals < 0)
            kill(session.init.pid, SIGKILL);
        wait_for_init(session);
    }
    drain_datagrams(session);
    drain_daemon_pipes(session.output);
    fusefs_shutdown(EIO);
    if (session.datagrams >= 0)
        close(session.datagrams);
    if (!session.plan.rundir.empty())
        remove_rundir(session.plan.rundir);
    if (!session.cgroup_dir.empty())
        cgroup_remove(session.cgroup_dir);
    return end_device_loop(session.loop, code);
}

} // namespace rig::sim
