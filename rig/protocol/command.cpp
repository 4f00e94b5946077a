// SPDX-License-Identifier: BSD-3-Clause
#include "command.h"

#include "common/names.h"
#include "devices.h"
#include "escape.h"

#include <algorithm>
#include <iterator>

namespace rig::protocol {

namespace {

constexpr const char *kNoDriver = "it has no driver of its own and no shell inside";
constexpr const char *kNoCore =
    "it has no kernel of its own, so no remoteproc core to recover a crash";
constexpr const char *kRootKmsg =
    "the daemon runs as root there, and nothing refuses root the kernel's own /dev/kmsg";

// A new command is a row here, and a handler in each backend that does it.
const CommandSpec kCommands[] = {
    {.verb = Verb::Post,
     .arg = Arg::Bytes,
     .word = "post",
     .bytes_min = 1,
     .bytes_max = kReportBytesMax,
     .form = "post <escaped bytes>",
     .effect = "queue a report of 1 to 256 bytes: the next read at offset 0 returns these bytes",
     .ok = "post <byte count>",
     .posts_report = true},
    {.verb = Verb::PostError,
     .arg = Arg::Errno,
     .word = "post-error",
     .typed = "error",
     .form = "post-error <ERRNO>",
     .effect = "queue a failing read (`EIO`, `ENODEV`, ... or a number up to 133)",
     .ok = "post-error EIO",
     .posts_report = true},
    {.verb = Verb::PostEmpty,
     .word = "post-empty",
     .typed = "empty",
     .form = "post-empty",
     .effect = "queue a 0-byte read",
     .ok = "post-empty",
     .posts_report = true},
    {.verb = Verb::Kmsg,
     .arg = Arg::Choice,
     .word = "kmsg",
     .choices = "accept|refuse",
     .form = "kmsg accept` / `kmsg refuse",
     .effect = "later opens of /dev/kmsg succeed / fail with EACCES",
     .ok = "kmsg accept",
     .cannot = {nullptr, kRootKmsg},
     .typed_itself = true},
    {.verb = Verb::KmsgCheck,
     .word = "kmsg-check",
     .form = "kmsg-check",
     .effect = "what is at the daemon's /dev/kmsg; also the `kmsg-check` event at teardown with "
               "`--kmsg=missing`",
     .ok = "kmsg-check absent` / `kmsg-check present chardev 0"},
    {.verb = Verb::RestartServices,
     .word = "restart-services",
     .typed = "restart",
     .form = "restart-services",
     .effect = "start each stand-in service that is not running; answered once they are up",
     .ok = "restart-services [names started...]",
     .typed_itself = true},
    {.verb = Verb::Signal,
     .arg = Arg::Signal,
     .word = "signal",
     .form = "signal <SIG>",
     .effect = "send `TERM`, `SIGKILL`, `9`, ... to the daemon",
     .ok = "signal TERM",
     .typed_itself = true},
    {.verb = Verb::Ping,
     .word = "ping",
     .form = "ping",
     .effect = "nothing; a barrier",
     .ok = "ping"},
    {.verb = Verb::Quit,
     .word = "quit",
     .form = "quit",
     .effect = "tear down",
     .ok = "quit",
     .typed_itself = true},
    {.verb = Verb::Waiting,
     .word = "waiting",
     .form = "waiting",
     .effect = "readers blocked in tavo_state",
     .ok = "waiting <n>",
     .cannot = {kNoDriver, nullptr}},
    {.verb = Verb::Queued,
     .word = "queued",
     .form = "queued",
     .effect = "reports not yet read",
     .ok = "queued <n>",
     .cannot = {kNoDriver, nullptr}},
    {.verb = Verb::Run,
     .arg = Arg::Bytes,
     .word = "run",
     .form = "run <escaped shell command>",
     .effect = "BusyBox sh in the guest, standard error with standard output; answered once it "
               "exits",
     .ok = "run <exit status> <escaped output>",
     .cannot = {kNoDriver, nullptr},
     .typed_itself = true},
    {.verb = Verb::Crash,
     .word = "crash",
     .form = "crash",
     .effect = "report a fatal error of the modem to the kernel's remoteproc core, as its debugfs "
               "`crash` does; the core recovers it and the driver then queues the crash's number "
               "as a report",
     .ok = "crash",
     .cannot = {kNoCore, nullptr},
     .posts_report = true,
     .typed_itself = true},
};

const CommandSpec *find_spec(std::string_view word, bool has_arg)
{
    // The presence of an argument has to agree as well as the word, so "ping x" and a bare "post"
    // find no row and are reported as malformed.
    const auto *spec =
        std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandSpec &s) {
            return word == s.word && has_arg == (s.arg != Arg::None);
        });
    return spec == std::end(kCommands) ? nullptr : spec;
}

// Compares arg with each whole word between the bars. For refuse in accept|refuse, the first bar
// is at 6 and accept differs; the search resumes at 7, finds no further bar, and substr clamps the
// huge length to the end, leaving refuse. A part of a word such as acc does not match.
bool is_choice(std::string_view arg, std::string_view choices)
{
    size_t start = 0;
    for (;;) {
        const size_t bar = choices.find('|', start);
        if (choices.substr(start, bar - start) == arg)
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

bool parse_bytes(std::string_view arg, const CommandSpec &spec, Command &command, std::string &why)
{
    if (!unescape(arg, command.bytes, why))
        return false;
    const size_t n = command.bytes.size();
    // A bytes_max of 0 means no upper limit, so run, with 0 in both columns, takes any length,
    // even none, and never reaches the message about reports.
    if (n >= spec.bytes_min && (spec.bytes_max == 0 || n <= spec.bytes_max))
        return true;
    why = std::to_string(n) + " bytes: a report is " + std::to_string(spec.bytes_min) + " to " +
          std::to_string(spec.bytes_max) + " bytes (post-empty for none)";
    return false;
}

// The argument of a command that takes one, decoded; false with why set when it is not one.
bool parse_argument(std::string_view arg, Command &command, std::string &why)
{
    const CommandSpec &spec = *command.spec;
    switch (spec.arg) {
    case Arg::Bytes:
        return parse_bytes(arg, spec, command, why);
    case Arg::Errno:
        command.number = common::errno_from_name(arg);
        if (command.number > kErrnoMax) {
            why = "errno " + std::to_string(command.number) + " is above " +
                  std::to_string(kErrnoMax) + ", the highest the kernel names";
            return false;
        }
        why = "unknown errno name: " + std::string(arg);
        return command.number > 0;
    case Arg::Signal:
        command.number = common::signal_from_name(arg);
        why = "unknown signal: " + std::string(arg);
        return command.number > 0;
    case Arg::Choice:
        command.word = std::string(arg);
        why = "";
        return is_choice(arg, spec.choices);
    case Arg::None:
        break;
    }
    return true;
}

// Does not escape backticks in text. The kmsg form relies on that: its inner backticks close one
// code span and open the next, so its two variants show as separate spans.
std::string code(const std::string &text)
{
    return "`" + text + "`";
}

// How the command is typed at the interactive prompt, for PROTOCOL.md.
std::string typed_cell(const CommandSpec &spec)
{
    // The typed word comes first, then the command's own word if it can be typed as itself.
    // restart-services lists restart and restart-services, post-error lists error with an ellipsis
    // for its argument, and post, which has neither, gets a dash.
    const std::string arg = spec.arg == Arg::None ? "" : " ...";
    std::string cell = spec.typed == nullptr ? "" : code(spec.typed + arg);
    if (spec.typed_itself)
        cell += (cell.empty() ? "" : ", ") + code(spec.word + arg);
    return cell.empty() ? "-" : cell;
}

} // namespace

const CommandSpec *commands_begin()
{
    return std::begin(kCommands);
}

const CommandSpec *commands_end()
{
    return std::end(kCommands);
}

// The search result is dereferenced without a check for the end, so every verb passed in needs a
// row in kCommands.
const CommandSpec &command_spec(Verb verb)
{
    return *std::find_if(std::begin(kCommands), std::end(kCommands),
                         [verb](const CommandSpec &s) { return s.verb == verb; });
}

const char *cannot_reason(Verb verb, DeviceId device)
{
    // The device id is the index into the row's pair of reasons, so the order of that pair must
    // follow the DeviceId values. Null means there is no obstacle.
    return command_spec(verb).cannot[static_cast<size_t>(device)];
}

bool parse_command(std::string_view line, Command &command, std::string &why)
{
    // Drops one carriage return, so lines ending in CRLF parse too; a line holding nothing else
    // counts as empty.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty()) {
        why = "empty command";
        return false;
    }
    // Only the first space separates, so later ones belong to the argument: "run ls -l" gives run
    // and "ls -l". Without a space, substr(0, npos) is the whole line.
    const size_t space = line.find(' ');
    const bool has_arg = space != std::string_view::npos;
    const CommandSpec *spec = find_spec(line.substr(0, space), has_arg);
    if (spec == nullptr) {
        why = "unknown or malformed command: " + std::string(line);
        return false;
    }
    // Clears what an earlier parse left in command. This comes after the lookup, so an unknown
    // command leaves the caller's object untouched, while a bad argument does not.
    command = Command{};
    command.spec = spec;
    if (!has_arg || parse_argument(line.substr(space + 1), command, why))
        return true;
    // A specific reason is prefixed with the command's word, as in "signal: unknown signal: FOO".
    why = why.empty() ? "unknown or malformed command: " + std::string(line)
                      : std::string(spec->word) + ": " + why;
    return false;
}

std::string commands_markdown()
{
    std::string text = "| command | effect | ok payload | typed |\n| --- | --- | --- | --- |\n";
    for (const CommandSpec &spec : kCommands)
        text += "| " + code(spec.form) + " | " + spec.effect + " | " + code(spec.ok) + " | " +
                typed_cell(spec) + " |\n";
    text += "\nWhat a device cannot do is answered `error <command>: not on the <device>: "
            "<why>`:\n\n";
    // The device is the outer loop, so the reasons come out grouped by device; rows with a null
    // reason add no line.
    for (const DeviceTraits *device : {&simulated_device(), &booted_device()}) {
        for (const CommandSpec &spec : kCommands) {
            if (const char *why = spec.cannot[static_cast<size_t>(device->id)])
                text += "- " + code(spec.word) + " on the " + device->device + ": " + why + "\n";
        }
    }
    return text;
}

} // namespace rig::protocol
