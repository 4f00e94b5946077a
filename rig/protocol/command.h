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
    KmsgCheck,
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
// The stand-in driver's ring: a post beyond it fails with ENOSPC there. Both devices keep at
// most this many unread reports, so that a session means the same on either.
inline constexpr size_t kReportsQueuedMax = 64;
// EHWPOISON, the highest errno the kernel names; a FUSE reply refuses any from 512.
inline constexpr int kErrnoMax = 133;

// One row of the command table; a row names only what it has, the rest keeps these defaults.
struct CommandSpec {
    Verb verb = Verb::Ping;
    Arg arg = Arg::None;
    const char *word = nullptr;
    const char *choices = nullptr; // Choice: the words it takes, "a|b"
    size_t bytes_min = 0;          // Bytes: how many the decoded argument may hold
    size_t bytes_max = 0;          // 0 for no limit but the line's
    const char *typed = nullptr;   // the word typed at the prompt for it, or nullptr
    const char *form = nullptr;    // for PROTOCOL.md: how it is written
    const char *effect = nullptr;  // what it does
    const char *ok = nullptr;      // its ok payload
    // Why the simulated and the booted device cannot do it, or nullptr where it can.
    const char *cannot[kDeviceCount] = {nullptr, nullptr};
    bool posts_report = false; // queued for tavo_state's reader: needs the attribute and room
    bool typed_itself = false; // typed at the prompt as the command itself too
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
