// SPDX-License-Identifier: BSD-3-Clause
// Who is who among a device's processes, by pid, as both devices tell their ends: the daemon,
// the voice server it starts, each stand-in service by its name.
#pragma once

#include "out_event.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace rig::protocol {

inline constexpr char kDaemonRole[] = "daemon";
inline constexpr char kVoiceRole[] = "voice";

// kDaemonRole, kVoiceRole or a service's name, by pid.
using Roles = std::map<pid_t, std::string>;

// The event that tells the end of PID (daemon-exit, voice-end, service-end) with STATUS, a wait
// status's text; PID's role is forgotten. Nothing for a pid with no role.
std::optional<OutEvent> end_event(Roles &roles, pid_t pid, const std::string &status);

} // namespace rig::protocol
