// SPDX-License-Identifier: BSD-3-Clause
#include "sim_backend.h"

#include "fusefs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace modem_sim {

namespace {

constexpr char kRestartLine[] = "restart\n";

Outcome signal_daemon(const Roles &roles, int sig)
{
    if (!roles.daemon_alive)
        return Outcome::failed("the daemon is not running");
    if (kill(roles.daemon_host, sig) < 0)
        return Outcome::failed("kill " + std::to_string(roles.daemon_host) + ": " +
                               std::strerror(errno));
    return Outcome::done();
}

// Answered with "ok" once the services have reported themselves up (reports.cpp).
Outcome restart_services(const NsInit &init)
{
    const size_t size = sizeof kRestartLine - 1;
    if (write(init.control, kRestartLine, size) != static_cast<ssize_t>(size))
        return Outcome::failed(std::strerror(errno));
    return Outcome::later();
}

} // namespace

Backend sim_backend(Session &session)
{
    Backend backend;
    backend.post = [](ReportKind kind, const std::string &bytes, int err) {
        fusefs_post(Report{kind, bytes, err});
        return Outcome::done();
    };
    backend.set_kmsg_refuse = [](bool refuse) {
        fusefs_set_kmsg_refuse(refuse);
        return Outcome::done();
    };
    backend.restart_services = [&session] { return restart_services(session.init); };
    backend.signal_daemon = [&session](int sig) { return signal_daemon(session.roles, sig); };
    // The teardown follows once the reply is out (loop.cpp).
    backend.quit = [&session] {
        session.input.quit_asked = true;
        return Outcome::done();
    };
    return backend;
}

} // namespace modem_sim
