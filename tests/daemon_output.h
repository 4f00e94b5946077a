// SPDX-License-Identifier: BSD-3-Clause
// What the daemon writes, as its manual page shows it: the trace lines, the kernel log record and
// the recovery commands. Byte for byte the daemon's own texts, which the tests and the bench hold
// it to. Plain constant data, so that the static musl floor programs include it too.
#pragma once

namespace daemon_output {

// The modem's state attribute, which the daemon reads.
constexpr const char kStateAttribute[] = "/sys/class/remoteproc/remoteproc0/tavo_state";

// A trace line is "func: <function>, line: <source line>, <message>\n"; each message below starts
// with a blank of its own, so two blanks follow the source line's comma.
constexpr const char kTraceFunc[] = "func: ";
constexpr const char kTraceLine[] = ", line: ";
constexpr const char kTraceMessage[] = ", ";

// The functions that trace.
constexpr const char kStarter[] = "tavirel_monitor_modem_reset_pthread";
constexpr const char kWatcher[] = "tavirel_monitor_modem_reset_process";
constexpr const char kRecovery[] = "tavrel_process_modem_reset";

// The messages, without the line's end.
constexpr const char kThreadStarted[] = " creat thread success!!! ";
constexpr const char kThreadFailed[] = " creat thread failed!!! ";
// " open read device <attribute> failed".
constexpr const char kOpenFailed[] = " open read device ";
constexpr const char kOpenFailedEnd[] = " failed";
constexpr const char kNowToRead[] = " now to read ";
// " get  buffer = <text>, read_size: <bytes>": a text that holds a newline spans lines.
constexpr const char kGotBuffer[] = " get  buffer = ";
constexpr const char kReadSize[] = ", read_size: ";
constexpr const char kResart[] = " resart: ";
constexpr const char kStopServices[] = " stop atfwd && tavirel_daemon && tw_forward";

// Each report's kernel log record is this, the report's value and a newline.
constexpr const char kKmsgRecordPrefix[] =
    "[tavrel_process_modem_reset]modem restart,ap will kill some process,restart=";

// The recovery after a restart, in order, each through /bin/sh as "<program> <argument>".
struct RecoveryCommand {
    const char *program;
    const char *argument;
};
constexpr const char kKillall[] = "killall";
constexpr const char kVoiceServerInit[] = "/etc/init.d/tavirel-voice-server.init";
constexpr RecoveryCommand kRecoveryCommands[] = {
    {kKillall, "atfwd-daemon"},
    {kKillall, "tavirel_daemon"},
    {kKillall, "tw_remotefs_service"},
    {kVoiceServerInit, "restart"},
};
constexpr unsigned kRecoveryCommandCount = sizeof kRecoveryCommands / sizeof kRecoveryCommands[0];
// The first three stop one service each; the last restarts the voice server.
constexpr unsigned kKilledServiceCount = kRecoveryCommandCount - 1;

} // namespace daemon_output
