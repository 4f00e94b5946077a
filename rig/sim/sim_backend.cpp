// SPDX-License-Identifier: BSD-3-Clause
#include "sim_backend.h"

#include "common/names.h"
#include "fusefs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace rig::sim {

using namespace protocol;

namespace {

// Answered with "ok" once the services have reported themselves up (datagrams.cpp).
Outcome restart_services(const NsInit &init)
{
    const std::string line = std::string(kRestartLine) + "\n";
    if (write(init.control, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return Outcome::failed(std::strerror(errno));
    return Outcome::later();
}

// Done means handed over, not read: the reply does not wait for a reader.
Outcome post(Report report)
{
    fusefs_post(std::move(report));
    return Outcome::done();
}

} // namespace

Backend sim_backend(Session &session)
{
    Backend backend;
    backend.attr_present = session.opts.attr_present;
    backend.reports_queued = fusefs_queued;
    auto &on = backend.handlers;
    on[Verb::Post] = [](const Command &c) { return post(Report{ReportKind::Data, c.bytes, 0}); };
    on[Verb::PostError] = [](const Command &c) {
        return post(Report{ReportKind::Error, "", c.number});
    };
    on[Verb::PostEmpty] = [](const Command &) { return post(Report{ReportKind::Empty, "", 0}); };
    on[Verb::Kmsg] = [](const Command &c) {
        fusefs_set_kmsg_refuse(c.word == "refuse");
        return Outcome::done();
    };
    on[Verb::RestartServices] = [&session](const Command &) {
        return restart_services(session.init);
    };
    on[Verb::Signal] = [&session](const Command &c) {
        return signal_daemon(session.roles.daemon_alive ? session.roles.daemon_host : 0, c.number);
    };
    on[Verb::KmsgCheck] = [&session](const Command &) {
        return Outcome::done(common::path_state_text(session.plan.rundir + "/dev/kmsg"));
    };
    on[Verb::Ping] = [](const Command &) { return Outcome::done(); };
    // The teardown follows once the reply is out (loop.cpp).
    on[Verb::Quit] = [](const Command &) { return Outcome::done(); };
    return backend;
}

} // namespace rig::sim
