// SPDX-License-Identifier: BSD-3-Clause
#include "services.h"

#include "common/services.h"
#include "event_writer.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "standins/datagram.h"
#include "system.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kReadyLeaf = "/agent.ready";

bool start_service(const std::string &name)
{
    const std::string path = std::string(standins::kDeviceServiceDir) + "/" + name;
    const pid_t pid = fork();
    if (pid < 0) {
        note(errno_text("fork for " + name));
        return false;
    }
    if (pid == 0) {
        prepare_child();
        // BusyBox killall finds a name longer than the kernel's comm through argv[0].
        execl(path.c_str(), name.c_str(), static_cast<char *>(nullptr));
        note(errno_text("exec " + path));
        _exit(127);
    }
    return true;
}

bool service_running(const Services &services, const std::string &name)
{
    return std::any_of(services.running.begin(), services.running.end(),
                       [&name](const auto &entry) { return entry.second == name; });
}

void say_ready()
{
    emit(protocol::kind::kReady,
         std::to_string(getpid()) + " " + protocol::esc_word(standins::kDeviceRundir));
    const std::string path = std::string(standins::kDeviceRundir) + kReadyLeaf;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        note(errno_text(path));
    else
        close(fd);
}

void finish_start(ServiceStart &starting)
{
    if (!starting.active || !starting.awaited.empty())
        return;
    starting.active = false;
    if (starting.boot)
        say_ready();
    else
        reply_ok("restart-services" + starting.started);
}

void give_up_start(ServiceStart &starting)
{
    std::string missing;
    for (const std::string &name : starting.awaited)
        missing += " " + name;
    starting.awaited.clear();
    const std::string what = "no service-start within " +
                             std::to_string(common::kServiceStartLimitMs / 1000) + " s from" +
                             missing;
    if (starting.boot) {
        // The boot goes on: the note tells what the device lacks.
        note(what);
        finish_start(starting);
        return;
    }
    starting.active = false;
    reply_error("restart-services: " + what);
}

} // namespace

void start_missing_services(Services &services, bool boot)
{
    ServiceStart &starting = services.starting;
    starting = ServiceStart{};
    starting.active = true;
    starting.boot = boot;
    starting.deadline = now_ms() + common::kServiceStartLimitMs;
    for (const std::string &name : services.wanted) {
        if (!service_running(services, name) && start_service(name)) {
            starting.awaited.insert(name);
            starting.started += " " + name;
        }
    }
    finish_start(starting);
}

void service_started(Services &services, pid_t pid, const std::string &name)
{
    services.running[pid] = name;
    services.starting.awaited.erase(name);
    finish_start(services.starting);
}

void check_start_deadline(Services &services, int64_t now)
{
    if (services.starting.active && now >= services.starting.deadline)
        give_up_start(services.starting);
}

} // namespace rig::device
