// SPDX-License-Identifier: BSD-3-Clause
// The devices' command-line options: the common ones, and each device's own from its traits.
#pragma once

#include "protocol/traits.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rig::options {

// The most tasks --threads-max takes.
inline constexpr int kThreadsMaxMost = 99999;

// TEXT as --threads-max's N, from 1 to kThreadsMaxMost; 0 for any other text.
int threads_max_of(std::string_view text);

// What threads_max_of takes, for the lines that refuse another value.
std::string threads_max_range();

// The most seconds --start-limit takes.
inline constexpr int kStartLimitMostSeconds = 600;

enum class KmsgMode { Fuse, Missing, Refuse, Real };

struct Options {
    bool attr_present = true;
    KmsgMode kmsg = KmsgMode::Fuse;
    bool killall = true;
    std::vector<std::string> no_service;
    int threads_max = 0;   // 0: no limit
    int start_limit_s = 0; // 0: the device loop's own (protocol::kStartLimitUsec)
    bool interactive = false;
    std::map<std::string, std::string> own; // each own option's value, its default if not given
    std::vector<std::string> command;
    std::string daemon_path; // command[0] as found (find_daemon)
};

enum class ParseStatus { Ok, Help, Usage, CannotRun };

struct ParseResult {
    ParseStatus status = ParseStatus::Ok;
    std::string message; // Usage, CannotRun: what was wrong
};

// Each of the device's own options at its default: its first value, or "".
void set_own_defaults(const protocol::DeviceTraits &traits, Options &opts);

ParseResult parse_options(int argc, const char *const *argv, const protocol::DeviceTraits &traits,
                          Options &opts);

// COMMAND[0] as execvp finds it (on PATH unless it holds a '/'), which must be an executable
// file; a Usage error otherwise.
ParseResult find_daemon(const protocol::DeviceTraits &traits, Options &opts);

// parse_options, then find_daemon: a usage error of either outranks what the device cannot do.
ParseResult parse_command_line(int argc, const char *const *argv,
                               const protocol::DeviceTraits &traits, Options &opts);

// The stand-in services to run: all but those OPTS leaves out.
std::vector<std::string> services_to_run(const Options &opts);

// The usage text, for --help.
std::string usage_text(const protocol::DeviceTraits &traits);

// Prints a failed parse's line on stderr, tagged with the program; returns its exit status.
int tell_parse_failure(const ParseResult &result, const protocol::DeviceTraits &traits);

} // namespace rig::options
