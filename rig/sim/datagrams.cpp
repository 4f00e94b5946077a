// SPDX-License-Identifier: BSD-3-Clause
#include "datagrams.h"

#include "common/names.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"

#include <unistd.h>
#include <vector>

namespace rig::sim {

using namespace protocol;

namespace {

pid_t pid_of(const std::string &word)
{
    return common::decimal_number(word);
}

void handle_reaped(const std::string &rest, const std::vector<std::string> &words, Roles &roles,
                   DaemonPipes &output)
{
    const pid_t pid = pid_of(words[0]);
    const auto role = roles.by_nspid.find(pid);
    if (role == roles.by_nspid.end()) {
        emit(kind::kReaped, rest);
        return;
    }
    if (role->second == kDaemonRole) {
        // Whatever the daemon wrote is in the pipe by now: report it before its exit.
        drain_daemon_pipes(output);
        roles.daemon_alive = false;
    }
    emit(*end_event(roles.by_nspid, pid, words[2] + " " + words[3]));
}

} // namespace

DatagramMeaning handle_datagram(const standins::Datagram &datagram, bool torn_down, Roles &roles,
                                DaemonPipes &output)
{
    const std::string &type = datagram.kind;
    const std::string &rest = datagram.payload;
    const std::vector<std::string> &words = datagram.words;
    const pid_t sender = datagram.sender;
    const auto tell = [torn_down](const std::string &kind, const std::string &payload) {
        if (!torn_down)
            emit(kind, payload);
    };
    if (type == kServicesStarted && !words.empty())
        return DatagramMeaning::ServicesStarted;
    if (type == kind::kServiceStart && words.size() >= 2) {
        roles.by_nspid[pid_of(words[1])] = words[0];
        tell(type, rest + " " + std::to_string(sender));
        return DatagramMeaning::Event;
    }
    if (type == kind::kVoiceStart && !words.empty()) {
        roles.by_nspid[pid_of(words[0])] = kVoiceRole;
        tell(type, rest + " " + std::to_string(sender));
    } else if (type == kDaemonExec && !words.empty()) {
        roles.by_nspid[pid_of(words[0])] = kDaemonRole;
        roles.daemon_host = sender;
        roles.daemon_alive = true;
        tell(kind::kDaemonStart, std::to_string(sender) + " " + rest);
    } else if (type == kDaemonRunning) {
        return DatagramMeaning::DaemonStarted;
    } else if (type == kind::kReaped && words.size() >= 4) {
        handle_reaped(rest, words, roles, output);
    } else if (type == kind::kDaemonExecFailed) {
        emit(type, rest);
        return DatagramMeaning::DaemonExecFailed;
    } else if (type == kind::kCmdStart || type == kind::kFds) {
        tell(type, rest);
    } else if (type == kind::kCmdEnd) {
        emit(type, rest);
    } else {
        emit(kind::kNote, "unknown datagram from " + std::to_string(sender) + ": " +
                              esc_text(type + " " + rest));
    }
    return DatagramMeaning::Event;
}

} // namespace rig::sim
