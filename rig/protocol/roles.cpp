// SPDX-License-Identifier: BSD-3-Clause
#include "roles.h"

#include "escape.h"
#include "event_kinds.h"

namespace rig::protocol {

std::optional<OutEvent> end_event(Roles &roles, pid_t pid, const std::string &status)
{
    const auto role = roles.find(pid);
    if (role == roles.end())
        return std::nullopt;
    const std::string name = role->second;
    roles.erase(role);
    const std::string ended = std::to_string(pid) + " " + status;
    if (name == kDaemonRole)
        return OutEvent{kind::kDaemonExit, status};
    if (name == kVoiceRole)
        return OutEvent{kind::kVoiceEnd, ended};
    return OutEvent{kind::kServiceEnd, esc_word(name) + " " + ended};
}

} // namespace rig::protocol
