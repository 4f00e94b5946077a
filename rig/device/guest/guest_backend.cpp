// SPDX-License-Identifier: BSD-3-Clause
#include "guest_backend.h"

#include "common/files.h"
#include "common/names.h"
#include "event_writer.h"
#include "protocol/escape.h"
#include "run_shell.h"
#include "services.h"
#include "sources.h"
#include "system.h"

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace rig::device {

namespace {

using protocol::Command;
using protocol::Outcome;
using protocol::Verb;

// The core's crash report, RPROC_FATAL_ERROR by its number, which is what this kernel takes.
constexpr const char *kCoreCrash = "/sys/kernel/debug/remoteproc/remoteproc0/crash";
constexpr const char *kFatalError = "2";

// One write, so that the driver takes the bytes as one report.
Outcome write_file(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Outcome::failed(errno_text(path));
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    const std::string why = n < 0 ? errno_text(path) : path + ": short write";
    close(fd);
    return n == static_cast<ssize_t>(bytes.size()) ? Outcome::done() : Outcome::failed(why);
}

Outcome write_control(const char *leaf, const std::string &bytes)
{
    return write_file(driver_path(leaf), bytes);
}

// waiting, queued: the driver's counts.
Outcome driver_count(const char *leaf)
{
    const std::string path = driver_path(leaf);
    const std::optional<std::string> read = common::read_file(path);
    if (!read)
        return Outcome::failed(errno_text(path));
    std::string text = *read;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Outcome::done(protocol::esc_text(text));
}

// The driver's count of reports not yet read; as if full when it cannot be read, so that
// no post goes past the limit unseen.
size_t reports_queued()
{
    const Outcome count = driver_count("queued");
    const int n = common::decimal_number(count.text);
    return count.kind == Outcome::Kind::Done && n >= 0 ? static_cast<size_t>(n) : SIZE_MAX;
}

} // namespace

protocol::Backend guest_backend(Agent &agent, bool attr_present)
{
    protocol::Backend backend;
    backend.attr_present = attr_present;
    backend.reports_queued = reports_queued;
    auto &on = backend.handlers;
    on[Verb::Post] = [](const Command &c) { return write_control("post", c.bytes); };
    on[Verb::PostError] = [](const Command &c) {
        return write_control("post_error", std::to_string(c.number));
    };
    on[Verb::PostEmpty] = [](const Command &) { return write_control("post_empty", "1"); };
    on[Verb::RestartServices] = [&agent](const Command &) {
        return start_missing_services(agent.services, false) ? Outcome::later() : Outcome::done();
    };
    on[Verb::Signal] = [&agent](const Command &c) {
        return protocol::signal_daemon(agent.daemon.pid, c.number);
    };
    on[Verb::KmsgCheck] = [](const Command &) {
        return Outcome::done(common::path_state_text("/dev/kmsg"));
    };
    on[Verb::Ping] = [](const Command &) { return Outcome::done(); };
    // The host ends the machine and answers quit itself; events go on until it does.
    on[Verb::Quit] = [](const Command &) { return Outcome::done(); };
    on[Verb::Run] = [&agent](const Command &c) { return start_run(agent.run, c.bytes); };
    on[Verb::Waiting] = [](const Command &) { return driver_count("waiting"); };
    on[Verb::Queued] = [](const Command &) { return driver_count("queued"); };
    on[Verb::Crash] = [](const Command &) { return write_file(kCoreCrash, kFatalError); };
    return backend;
}

} // namespace rig::device
