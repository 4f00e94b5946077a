// SPDX-License-Identifier: BSD-3-Clause
// What the daemon writes, as its manual page shows it: the trace lines, the kernel log record and
// the recovery commands. Byte for byte the daemon's own texts, which the tests and the bench hold
// it to. Plain constant data, so that the static musl floor programs include it too.
#pragma once

namespace daemon_output {

// The modem's state attribute, which the daemon reads.
constexpr const char state_attribute[] = "/sys/class/remoteproc/remoteproc0/tavo_state";

// A trace line is "func: <function>, line: <source line>, <message>\n"; each message below starts
// with a blank of its own, so two blanks follow the source line's comma.
constexpr const char trace_func[] = "func: ";
constexpr const char trace_line[] = ", line: ";
constexpr const char trace_message[] = ", ";

// The functions that trace.
constexpr const char starter[] = "tavirel_monitor_modem_reset_pthread";
constexpr const char watcher[] = "tavirel_monitor_modem_reset_process";
constexpr const char recovery[] = "tavrel_process_modem_reset";

// The messages, without the line's end.
constexpr const char thread_started[] = " creat thread success!!! ";
constexpr const char thread_failed[] = " creat thread failed!!! ";
// " open read device <attribute> failed".
constexpr const char open_failed[] = " open read device ";
constexpr const char open_failed_end[] = " failed";
constexpr const char now_to_read[] = " now to read ";
// " get  buffer = <text>, read_size: <bytes>": a text that holds a newline spans lines.
constexpr const char got_buffer[] = " get  buffer = ";
constexpr const char read_size[] = ", read_size: ";
constexpr const char resart[] = " resart: ";
constexpr const char stop_services[] = " stop atfwd && tavirel_daemon && tw_forward";

// Each report's kernel log record is this, the report's value and a newline.
constexpr const char kmsg_record_prefix[] =
    "[tavrel_process_modem_reset]modem restart,ap will kill some process,restart=";

// The recovery after a restart, in order, each through /bin/sh as "<program> <argument>".
struct RecoveryCommand {
    const char *program;
    const char *argument;
};
constexpr const char killall[] = "killall";
constexpr const char voice_server_init[] = "/etc/init.d/tavirel-voice-server.init";
constexpr RecoveryCommand recovery_commands[] = {
    {killall, "atfwd-daemon"},
    {killall, "tavirel_daemon"},
    {killall, "tw_remotefs_service"},
    {voice_server_init, "restart"},
};
constexpr unsigned recovery_command_count = sizeof recovery_commands / sizeof recovery_commands[0];
// The first three stop one service each; the last restarts the voice server.
constexpr unsigned killed_service_count = recovery_command_count - 1;

} // namespace daemon_output
