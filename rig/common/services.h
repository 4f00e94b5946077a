// SPDX-License-Identifier: BSD-3-Clause
// The device's services and commands that the stand-ins play on both devices, as options and
// events name them.
#pragma once

namespace rig::common {

inline constexpr const char *kServiceNames[] = {"atfwd-daemon", "tavirel_daemon",
                                                "tw_remotefs_service"};
inline constexpr const char *kVoiceServer = "tavirel-voice-server";
inline constexpr const char *kInitScript = "tavirel-voice-server.init";
inline constexpr const char *kKillall = "killall";

// How long a stand-in service may take to report itself up, on either device.
inline constexpr int kServiceStartLimitMs = 10000;

} // namespace rig::common
