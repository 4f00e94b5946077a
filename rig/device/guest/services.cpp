// SPDX-License-Identifier: BSD-3-Clause
#include "services.h"

#include "common/process.h"
#include "event_writer.h"
#include "protocol/dispatch.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "standins/datagram.h"
#include "standins/supervisor.h"
#include "system.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kReadyLeaf = "/agent.ready";

// The map is keyed by pid, so a name has to be searched for among the values.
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

// The end of a start: the boot goes on, with a note naming the services that did not come;
// restart-services is answered.
standins::StartEnd start_end()
{
    return {[](const std::string &why) {
                if (!why.empty())
                    note(why);
                say_ready();
            },
            [](bool ok, const std::string &text) {
                answer_later(protocol::later_answer(protocol::Verb::RestartServices, ok, text));
            }};
}

} // namespace

bool start_missing_services(Services &services, bool boot)
{
    const std::vector<std::string> missing =
        standins::missing_services(services.wanted, [&services](const std::string &name) {
            return service_running(services, name);
        });
    common::SpawnSteps steps;
    steps.prepare = prepare_child;
    services.starting.end = start_end();
    // Each one is awaited, started or not: one that could not be started is named at the limit.
    const bool none = standins::begin_service_start(services.starting, boot, missing, now_ms());
    for (const std::string &name : missing)
        standins::spawn_service(standins::kDeviceServiceDir, name, steps, note);
    if (!none)
        return true;
    // None to start: the boot is ready at once; restart-services is answered as it is carried out.
    if (boot)
        standins::tell_start_end(services.starting);
    return false;
}

void service_started(Services &services, pid_t pid, const std::string &name)
{
    services.running[pid] = name;
}

} // namespace rig::device
