// SPDX-License-Identifier: BSD-3-Clause
// The kinds of event the devices write, each named here once (PROTOCOL.md, Events). The
// stand-ins' datagrams that become events of the same kind use the same names.
#pragma once

namespace rig::protocol::kind {

inline constexpr char kServiceStart[] = "service-start";
inline constexpr char kServiceEnd[] = "service-end";
inline constexpr char kFds[] = "fds";
inline constexpr char kReady[] = "ready";
inline constexpr char kDaemonStart[] = "daemon-start";
inline constexpr char kDaemonExecFailed[] = "daemon-exec-failed";
inline constexpr char kDaemonExit[] = "daemon-exit";
inline constexpr char kStdout[] = "stdout";
inline constexpr char kStderr[] = "stderr";
inline constexpr char kPartial[] = "-partial"; // after stdout or stderr: an unterminated line
inline constexpr char kAttrOpen[] = "attr-open";
inline constexpr char kAttrRefused[] = "attr-refused";
inline constexpr char kRead[] = "read";
inline constexpr char kReadServed[] = "read-served";
inline constexpr char kReadInterrupted[] = "read-interrupted";
inline constexpr char kReadLost[] = "read-lost";
inline constexpr char kKmsgOpen[] = "kmsg-open";
inline constexpr char kKmsgRefused[] = "kmsg-refused";
inline constexpr char kKmsgLevel[] = "kmsg-level";
inline constexpr char kKmsg[] = "kmsg";
inline constexpr char kKmsgRejected[] = "kmsg-rejected";
inline constexpr char kKmsgCheck[] = "kmsg-check";
inline constexpr char kCmdStart[] = "cmd-start";
inline constexpr char kCmdEnd[] = "cmd-end";
inline constexpr char kVoiceStart[] = "voice-start";
inline constexpr char kVoiceEnd[] = "voice-end";
inline constexpr char kReaped[] = "reaped";
inline constexpr char kTeardown[] = "teardown";
inline constexpr char kNote[] = "note";
inline constexpr char kOk[] = "ok";
inline constexpr char kError[] = "error";
inline constexpr char kExit[] = "exit";
// The booted device's guest to its host only: held for the host's go (modem.hold).
inline constexpr char kHeld[] = "held";

} // namespace rig::protocol::kind
