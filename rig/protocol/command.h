// SPDX-License-Identifier: BSD-3-Clause
// The control protocol's commands, one row each, and a command line parsed against them.
#pragma once

#include "traits.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace rig::protocol {

enum class Verb {
    Post,
    PostError,
    PostEmpty,
    Kmsg,
    RestartServices,
    Signal,
    Ping,
    Quit,
    Waiting,
    Queued,
    Run,
    Crash,
};

// What follows a command's word: nothing, escaped bytes, an errno, a signal or one of a few
// words.
enum class Arg { None, Bytes, Errno, Signal, Choice };

// A report is at most what the stand-in driver's buffer holds (rig/device/kmod).
inline constexpr size_t kReportBytesMax = 256;
// EHWPOISON, the highest errno the kernel names; a FUSE reply refuses any from 512.
inline constexpr int kErrnoMax = 133;

struct CommandSpec {
    Verb verb;
    Arg arg;
    bool posts_report; // queued for tavo_state's reader: needs the attribute and room
    bool typed_itself; // typed at the prompt as the command itself
    const char *word;
    const char *choices;              // Choice: the words it takes, "a|b"
    size_t bytes_min;                 // Bytes: how many the decoded argument may hold
    size_t bytes_max;                 // 0 for no limit but the line's
    const char *typed;                // the word typed at the prompt for it, or nullptr
    const char *form;                 // for PROTOCOL.md: how it is written
    const char *effect;               // what it does
    const char *ok;                   // its ok payload
    const char *cannot[kDeviceCount]; // why a device cannot do it, or nullptr where it can
};

// Every command, in PROTOCOL.md's order.
const CommandSpec *commands_begin();
const CommandSpec *commands_end();
const CommandSpec &command_spec(Verb verb);

// Why that device cannot carry out the verb, or nullptr.
const char *cannot_reason(Verb verb, DeviceId device);

struct Command {
    const CommandSpec *spec = nullptr;
    std::string bytes; // Bytes: unescaped
    int number = 0;    // Errno, Signal
    std::string word;  // Choice: the one given
};

// Parses one line (a trailing "\r" is dropped); on failure sets why to the error's text, unescaped.
bool parse_command(std::string_view line, Command &command, std::string &why);

// PROTOCOL.md's list of commands and what each device cannot do, as the table gives them.
std::string commands_markdown();

} // namespace rig::protocol
