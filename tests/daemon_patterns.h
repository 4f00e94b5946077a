// SPDX-License-Identifier: BSD-3-Clause
// The daemon's output as the tests and the bench match it: regular expressions and texts built
// from daemon_output.h, so that each is written once.
#pragma once

#include <string>
#include <vector>

#include "daemon_output.h"

namespace daemon_output {

// The text as a regular expression that matches only itself.
std::string literal(const std::string &text);
// A non-capturing group matching any one of the texts.
std::string any_of(const std::vector<std::string> &texts);
// One trace line, without its end, of a function and a message matching these patterns; the
// source line is any.
std::string trace_pattern(const std::string &function_pattern, const std::string &message_pattern);
// One trace line of this function with exactly this message.
std::string exact_trace(const std::string &function, const std::string &message);
// The kernel log record of one report, its newline included.
std::string kmsg_record(long restart);
// The recovery commands as the devices report them started: the program's file name, then its
// argument.
std::vector<std::vector<std::string>> recovery_command_words();
// The services the recovery's killall commands stop, in order.
std::vector<std::string> killed_services();

// What the device's own killall prints for a service it finds no process of.
std::string no_process_killed(const std::string &service_pattern);
// What the device's shell prints when it has no killall to run, after its own prefix.
constexpr const char kKillallNotFound[] = "killall: not found";

} // namespace daemon_output
