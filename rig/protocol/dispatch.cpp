// SPDX-License-Identifier: BSD-3-Clause
#include "dispatch.h"

#include "common/names.h"
#include "event_kinds.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace rig::protocol {

namespace {

// The ok payload's detail that the command's argument gives.
std::string ok_detail(const Command &command)
{
    switch (command.spec->arg) {
    case Arg::Bytes:
        return std::to_string(command.bytes.size());
    case Arg::Errno:
        return common::errno_name(command.number);
    case Arg::Choice:
        return command.word;
    case Arg::Signal:
        return common::signal_name(command.number);
    case Arg::None:
        break;
    }
    return "";
}

// Why a report cannot be queued now, or "".
std::string report_refused(const Backend &backend)
{
    if (!backend.attr_present)
        return "no tavo_state to post to (--attr=absent)";
    if (backend.reports_queued() >= kReportsQueuedMax)
        return std::to_string(kReportsQueuedMax) +
               " reports are queued already, as many as a device keeps";
    return "";
}

} // namespace

std::string backend_mismatch(const Backend &backend, const DeviceTraits &traits)
{
    std::string wrong;
    for (const CommandSpec *spec = commands_begin(); spec != commands_end(); ++spec) {
        const bool can = cannot_reason(spec->verb, traits.id) == nullptr;
        const auto handler = backend.handlers.find(spec->verb);
        const bool has = handler != backend.handlers.end() && handler->second;
        if (can != has)
            wrong += std::string(" ") + spec->word + (can ? " (no handler)" : " (cannot do it)");
    }
    if (!backend.reports_queued)
        wrong += " (no count of queued reports)";
    return wrong.empty() ? "" : traits.device + "'s backend does not fit the commands:" + wrong;
}

OutEvent later_answer(Verb verb, bool ok, const std::string &text)
{
    const std::string word = command_spec(verb).word;
    return ok ? OutEvent{kind::kOk, word + text} : error_event(word + ": " + text);
}

Outcome signal_daemon(pid_t pid, int sig)
{
    if (pid <= 0)
        return Outcome::failed("the daemon is not running");
    if (kill(pid, sig) < 0)
        return Outcome::failed("kill " + std::to_string(pid) + ": " + std::strerror(errno));
    return Outcome::done();
}

std::optional<OutEvent> dispatch(std::string_view line, const DeviceTraits &traits,
                                 const Backend &backend)
{
    Command command;
    std::string why;
    if (!parse_command(line, command, why))
        return error_event(why);
    const std::string word = command.spec->word;
    if (const char *limit = cannot_reason(command.spec->verb, traits.id); limit != nullptr)
        return error_event(word + ": not on the " + traits.device + ": " + limit);
    if (command.spec->posts_report) {
        if (const std::string refused = report_refused(backend); !refused.empty())
            return error_event(word + ": " + refused);
    }
    const Outcome outcome = backend.handlers.at(command.spec->verb)(command);
    if (outcome.kind == Outcome::Kind::Later)
        return std::nullopt;
    if (outcome.kind == Outcome::Kind::Failed)
        return error_event(word + ": " + outcome.text);
    std::string detail = outcome.text.empty() ? ok_detail(command) : outcome.text;
    return OutEvent{kind::kOk, detail.empty() ? word : word + " " + detail};
}

} // namespace rig::protocol
