// SPDX-License-Identifier: BSD-3-Clause
#include "ns_start.h"

#include "cannot_run.h"
#include "nsinit.h"
#include "standins/datagram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

// Gathers what process 1 of the new pid namespace needs into an NsInitConfig, forks it, and keeps
// the simulator's ends of three pipes. Two pipes carry the daemon's stdout and stderr back; the
// third carries commands to the init, and closing it through close_ns_control ends the namespace.
// The run dir must already be prepared, since the paths in the environments point into it.
std::vector<std::string> standin_env(const std::string &rundir, const std::string &busybox)
{
    return {std::string(standins::kSockEnv) + "=" + rundir + "/events.sock",
            std::string(standins::kRundirEnv) + "=" + rundir,
            std::string(standins::kBusyboxEnv) + "=" + busybox, "PATH=" + rundir + "/bin"};
}

// The caller's environment with PATH narrowed to the private bin dir and the report socket added.
std::vector<std::string> daemon_env(const std::vector<std::string> &standin)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("MODEM_SIM_", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), standin.begin(), standin.end());
    return env;
}

bool make_pipe(int fds[2])
{
    // Close-on-exec keeps these ends out of the programs started later; the daemon gets its two
    // through dup2, which clears the flag on the copy.
    if (pipe2(fds, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "modem-sim: pipe: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool start_ns_init(const options::Options &opts, const Tools &tools, const MountPlan &plan,
                   const std::string &cgroup_dir, NsInit &init, DaemonPipes &output)
{
    int out[2];
    int err[2];
    int ctl[2];
    if (!make_pipe(out) || !make_pipe(err) || !make_pipe(ctl))
        return false;
    NsInitConfig cfg;
    cfg.rundir = plan.rundir;
    cfg.services = options::services_to_run(opts);
    cfg.daemon_path = opts.daemon_path;
    cfg.daemon_argv = opts.command;
    cfg.standin_env = standin_env(plan.rundir, tools.busybox);
    cfg.daemon_env = daemon_env(cfg.standin_env);
    if (!cgroup_dir.empty())
        cfg.cgroup_procs = cgroup_dir + "/cgroup.procs";
    cfg.ctl_fd = ctl[0];
    cfg.out_fd = out[1];
    cfg.err_fd = err[1];
    // The namespace init and the daemon's first moments report through the same socket.
    setenv(standins::kSockEnv, (plan.rundir + "/events.sock").c_str(), 1);
    if (unshare(CLONE_NEWPID) < 0) {
        cannot_run("unshare pid namespace", errno);
        return false;
    }
    init.pid = fork();
    if (init.pid < 0) {
        std::fprintf(stderr, "modem-sim: fork: %s\n", std::strerror(errno));
        return false;
    }
    if (init.pid == 0)
        ns_init_main(cfg);
    close(ctl[0]);
    close(out[1]);
    close(err[1]);
    init.control = ctl[1];
    output.out.fd = out[0];
    output.err.fd = err[0];
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    return true;
}

void close_ns_control(NsInit &init)
{
    if (init.control >= 0) {
        close(init.control);
        // Marks the pipe as closed, so a second call does nothing and cannot close a reused
        // descriptor number.
        init.control = -1;
    }
}

} // namespace rig::sim
