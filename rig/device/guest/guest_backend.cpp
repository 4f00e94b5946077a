// SPDX-License-Identifier: BSD-3-Clause
#include "guest_backend.h"

#include "event_writer.h"
#include "protocol/escape.h"
#include "run_shell.h"
#include "services.h"
#include "sources.h"
#include "system.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace modem_device {

namespace {

using modem_sim::Outcome;
using modem_sim::ReportKind;

// One write, so that the driver takes the bytes as one report.
Outcome write_control(const char *leaf, const std::string &bytes)
{
    const std::string path = driver_path(leaf);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Outcome::failed(errno_text(path));
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    const std::string why = n < 0 ? errno_text(path) : path + ": short write";
    close(fd);
    return n == static_cast<ssize_t>(bytes.size()) ? Outcome::done() : Outcome::failed(why);
}

Outcome post(ReportKind kind, const std::string &bytes, int err)
{
    switch (kind) {
    case ReportKind::Data:
        return write_control("post", bytes);
    case ReportKind::Error:
        return write_control("post_error", std::to_string(err));
    case ReportKind::Empty:
        return write_control("post_empty", "1");
    }
    return Outcome::failed("no such report");
}

Outcome signal_daemon(const Daemon &daemon, int sig)
{
    if (daemon.pid == 0)
        return Outcome::failed("the daemon is not running");
    if (kill(daemon.pid, sig) < 0)
        return Outcome::failed(errno_text("kill " + std::to_string(daemon.pid)));
    return Outcome::done();
}

// waiting, queued: the driver's counts.
Outcome driver_count(const char *leaf)
{
    const std::string path = driver_path(leaf);
    std::string text;
    if (!read_whole(path, text))
        return Outcome::failed(errno_text(path));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Outcome::done(modem_sim::esc_text(text));
}

} // namespace

modem_sim::Backend guest_backend(Agent &agent)
{
    modem_sim::Backend backend;
    backend.post = post;
    backend.restart_services = [&agent] {
        start_missing_services(agent.services, false);
        return Outcome::later();
    };
    backend.signal_daemon = [&agent](int sig) { return signal_daemon(agent.daemon, sig); };
    // The host ends the machine; events go on until it does, commands are over.
    backend.quit = [&agent] {
        agent.port.quitting = true;
        return Outcome::done();
    };
    backend.run = [&agent](const std::string &shell) { return start_run(agent.run, shell); };
    backend.driver_count = driver_count;
    return backend;
}

} // namespace modem_device
