// SPDX-License-Identifier: BSD-3-Clause
#include "services.h"

#include "common/process.h"
#include "common/service_start.h"
#include "event_writer.h"
#include "protocol/dispatch.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "standins/datagram.h"
#include "system.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kReadyLeaf = "/agent.ready";

bool start_service(const std::string &name)
{
    const std::string path = std::string(standins::kDeviceServiceDir) + "/" + name;
    common::SpawnSteps steps;
    steps.prepare = prepare_child;
    steps.exec_failed = [&path](int err) {
        errno = err;
        note(errno_text("exec " + path));
    };
    // BusyBox killall finds a name longer than the kernel's comm through argv[0].
    if (common::spawn(path, {name}, steps) < 0) {
        note(errno_text("fork for " + name));
        return false;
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

// The end of a start, done or OVERDUE: the boot goes on; restart-services is answered.
void finish_start(const common::ServiceStart &starting, const std::string &overdue = "")
{
    common::tell_start_end(
        starting, overdue,
        {[](const std::string &why) {
             if (!why.empty())
                 note(why);
             say_ready();
         },
         [](bool ok, const std::string &text) {
             answer_later(protocol::later_answer(protocol::Verb::RestartServices, ok, text));
         }});
}

} // namespace

bool start_missing_services(Services &services, bool boot)
{
    std::vector<std::string> started;
    std::copy_if(services.wanted.begin(), services.wanted.end(), std::back_inserter(started),
                 [&services](const std::string &name) {
                     return !service_running(services, name) && start_service(name);
                 });
    if (!common::begin_service_start(services.starting, boot, started, now_ms()))
        return true;
    // None to start: the boot is ready at once; restart-services is answered as it is carried out.
    if (boot)
        finish_start(services.starting);
    return false;
}

void service_started(Services &services, pid_t pid, const std::string &name)
{
    services.running[pid] = name;
}

void service_listed(Services &services, const std::string &who)
{
    if (common::service_start_reported(services.starting, who))
        finish_start(services.starting);
}

void check_start_deadline(Services &services, int64_t now)
{
    const std::string why = common::service_start_overdue(services.starting, now);
    if (!why.empty())
        finish_start(services.starting, why);
}

} // namespace rig::device
