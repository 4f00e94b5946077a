// SPDX-License-Identifier: BSD-3-Clause
#include "dispatch.h"

#include "command.h"
#include "names.h"

namespace modem_sim {

namespace {

// Why the device cannot carry out this verb at all, or nullptr.
const char *limit_of(Verb verb, const Limits &limits)
{
    switch (verb) {
    case Verb::Kmsg:
        return limits.kmsg_refuse;
    case Verb::Run:
    case Verb::Waiting:
    case Verb::Queued:
        return limits.device_commands;
    default:
        return nullptr;
    }
}

Outcome carry_out(const Command &command, const Backend &backend)
{
    switch (command.verb) {
    case Verb::Post:
        return backend.post(ReportKind::Data, command.bytes, 0);
    case Verb::PostError:
        return backend.post(ReportKind::Error, "", command.number);
    case Verb::PostEmpty:
        return backend.post(ReportKind::Empty, "", 0);
    case Verb::Kmsg:
        return backend.set_kmsg_refuse(command.refuse);
    case Verb::RestartServices:
        return backend.restart_services();
    case Verb::Signal:
        return backend.signal_daemon(command.number);
    case Verb::Ping:
        return Outcome::done();
    case Verb::Quit:
        return backend.quit();
    case Verb::Waiting:
        return backend.driver_count("waiting");
    case Verb::Queued:
        return backend.driver_count("queued");
    case Verb::Run:
        return backend.run(command.bytes);
    }
    return Outcome::failed("no such verb");
}

// The ok payload's detail that the command itself gives.
std::string ok_detail(const Command &command)
{
    switch (command.verb) {
    case Verb::Post:
        return std::to_string(command.bytes.size());
    case Verb::PostError:
        return errno_name(command.number);
    case Verb::Kmsg:
        return command.refuse ? "refuse" : "accept";
    case Verb::Signal:
        return signal_name(command.number);
    default:
        return "";
    }
}

} // namespace

std::optional<OutEvent> dispatch(std::string_view line, const DeviceTraits &traits,
                                 const Backend &backend)
{
    Command command;
    std::string why;
    if (!parse_command(line, command, why))
        return error_event(why);
    const std::string word = verb_word(command.verb);
    if (const char *limit = limit_of(command.verb, traits.limits); limit != nullptr)
        return error_event(word + ": not on the " + traits.device + ": " + limit);
    const Outcome outcome = carry_out(command, backend);
    if (outcome.kind == Outcome::Kind::Later)
        return std::nullopt;
    if (outcome.kind == Outcome::Kind::Failed)
        return error_event(word + ": " + outcome.text);
    std::string detail = outcome.text.empty() ? ok_detail(command) : outcome.text;
    return OutEvent{"ok", detail.empty() ? word : word + " " + detail};
}

} // namespace modem_sim
