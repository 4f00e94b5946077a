// SPDX-License-Identifier: BSD-3-Clause
#include "words.h"

#include "client.h"
#include "daemon_output.h"
#include "protocol/event_kinds.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace rig::client {

namespace {

using Words = std::vector<std::string>;

// The daemon's texts that read like mistakes, and are not.
constexpr char kOwnSpelling[] = "the daemon's own spelling, kept: log filters match it";
// What BusyBox's killall says when nothing of that name runs.
constexpr char kKillallSays[] = "killall: ";
constexpr char kNoProcessKilled[] = ": no process killed";
constexpr char kNotFound[] = ": not found";
// The priority the kernel gives a record written with no <N> prefix: user, warning.
constexpr long kDefaultPriority = 12;

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string word(const Words &w, size_t i)
{
    return i < w.size() ? w[i] : "";
}

// "exit N" or "signal SIG" from the words at i.
std::string how_it_ended(const Words &w, size_t i)
{
    return word(w, i) == "exit" ? "exit status " + word(w, i + 1) : "signal " + word(w, i + 1);
}

std::string joined(const Words &w, size_t from)
{
    std::string out;
    for (size_t i = from; i < w.size(); ++i)
        out += (i > from ? " " : "") + w[i];
    return out;
}

std::string restart_meaning(const std::string &value)
{
    const long n = std::strtol(value.c_str(), nullptr, 10);
    return n == 0 ? "0, no restart" : std::to_string(n) + ", a restart";
}

// The payload's fields as written, still escaped: a report's bytes shown as the device shows them.
Words raw_fields(const std::string &payload)
{
    Words out(1);
    for (const char c : payload) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// A trace's message, after "func: <function>, line: <n>,"; "" if the text is no trace.
std::string trace_message(const std::string &text)
{
    using namespace daemon_output;
    if (!starts_with(text, kTraceFunc))
        return "";
    const size_t line = text.find(kTraceLine);
    const size_t message = line == std::string::npos ? line : text.find(kTraceMessage, line + 1);
    return message == std::string::npos ? "" : text.substr(message + sizeof kTraceMessage - 1);
}

std::string trace_words(const std::string &message)
{
    using namespace daemon_output;
    if (message == kThreadStarted)
        return "trace: the watcher thread started (\"creat\": " + std::string(kOwnSpelling) + ")";
    if (message == kThreadFailed)
        return "trace: the watcher thread did not start; the daemon stays idle (\"creat\": " +
               std::string(kOwnSpelling) + ")";
    if (starts_with(message, kOpenFailed))
        return "trace: the state attribute did not open; the daemon stays idle";
    if (message == kNowToRead)
        return "trace: the watcher reads the state attribute next";
    if (starts_with(message, kGotBuffer))
        return message.find(kReadSize) == std::string::npos
                   ? "trace: the text the read returned; its newline ends this line, the "
                     "trace goes on below"
                   : "trace: the text the read returned, and how many bytes";
    if (starts_with(message, kResart))
        return "trace: the value it parsed: " +
               restart_meaning(message.substr(sizeof kResart - 1)) +
               " (\"resart\": " + kOwnSpelling + ")";
    if (message == kStopServices)
        return "trace: it stops the services now (its words name tw_forward and atfwd; the "
               "commands stop tw_remotefs_service and atfwd-daemon)";
    return "trace: " + message;
}

// A line on the daemon's standard error, which its commands share.
std::string stderr_words(const std::string &text, const WordsContext &context)
{
    using namespace daemon_output;
    const std::string message = trace_message(text);
    if (!message.empty())
        return trace_words(message);
    if (starts_with(text, kReadSize))
        return "trace, continued: the read's size in bytes (-1: the read failed)";
    if (starts_with(text, kKillallSays) && ends_with(text, kNoProcessKilled)) {
        const size_t from = sizeof kKillallSays - 1;
        const std::string name =
            text.substr(from, text.size() - from - (sizeof kNoProcessKilled - 1));
        if (context.services_ended.count(name) != 0)
            return "killall found no " + name +
                   " running: an earlier restart ended it, and nothing has started the services "
                   "since (the daemon restarts only the voice server; restart at the prompt "
                   "starts them)";
        return "killall found no " + name + " running";
    }
    if (ends_with(text, std::string(kKillall) + kNotFound))
        return "the shell found no killall on the daemon's PATH (status 127)";
    return "a line on the daemon's standard error, its own or one of its commands'";
}

std::string read_served_words(const std::string &payload)
{
    const Words w = raw_fields(payload);
    const std::string how = word(w, 1);
    // The booted device does not see how many bytes the read took: "-".
    if (how == "data")
        return "the daemon reads the report \"" + word(w, 4) + "\"" +
               (word(w, 2) == "-" ? "" : ", " + word(w, 2) + " bytes");
    if (how == "error")
        return "the daemon's read fails: " + word(w, 2);
    if (how == "empty")
        return "the daemon's read returns no bytes";
    return word(w, 2) == "0" ? "a read past the report: end of file"
                             : "a read past the report's start: " + word(w, 2) + " more bytes";
}

std::string reply_words(const Words &w)
{
    const std::string command = word(w, 0);
    if (command == "post")
        return "the device took the report typed, " + word(w, 1) + " bytes";
    if (command == "crash")
        return "the modem crashes: the kernel recovers it and reports the restart";
    if (command == "quit")
        return "the device ends the daemon, then itself";
    if (command == "restart-services")
        return w.size() > 1 ? "started again: " + joined(w, 1) : "every service runs already";
    if (command == "signal")
        return "the device sends " + joined(w, 1) + " to the daemon";
    if (command == "run")
        return "the guest's shell ran it: exit status " + word(w, 1);
    return "the device did it";
}

std::string kmsg_level_words(const std::string &priority)
{
    const long n = std::strtol(priority.c_str(), nullptr, 10);
    if (n == kDefaultPriority)
        return "the record's priority: facility user, level warning, the kernel's own for a write "
               "with no <N> prefix";
    return "the record's priority: facility " + std::to_string(n / 8) + ", level " +
           std::to_string(n % 8) + ", from the write's <N> prefix";
}

std::string kmsg_words(const std::string &text)
{
    const std::string prefix = daemon_output::kKmsgRecordPrefix;
    if (!starts_with(text, prefix))
        return "a record in the kernel log";
    return "the daemon logs the report in the kernel log, in its own words: " +
           restart_meaning(text.substr(prefix.size()));
}

std::string command_end_words(const Words &w)
{
    const std::string name = word(w, 1);
    if (name == daemon_output::kKillall && word(w, 2) == "exit")
        return word(w, 3) == "0"
                   ? "killall ended: it signalled its service (exit status 0)"
                   : "killall ended: it signalled nothing (exit status " + word(w, 3) + ")";
    return name + " ended: " + how_it_ended(w, 2);
}

// The words for each kind of event, one row a kind; a kind not here gets none.
struct KindWords {
    const char *kind;
    std::string (*words)(const Event &ev, const Words &w, WordsContext &context);
};

namespace kind = protocol::kind;
constexpr KindWords kKindWords[] = {
    {kind::kReady,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the device is up, its stand-in services running: the daemon starts next";
     }},
    {kind::kServiceStart,
     [](const Event &, const Words &w, WordsContext &) {
         return "the stand-in service " + word(w, 0) + " runs";
     }},
    {kind::kServiceEnd,
     [](const Event &, const Words &w, WordsContext &context) {
         context.services_ended.insert(word(w, 0));
         return "the stand-in service " + word(w, 0) + " ended: " + how_it_ended(w, 2);
     }},
    {kind::kFds,
     [](const Event &, const Words &w, WordsContext &) {
         return "what " + word(w, 0) + " has open (0 input, 1 output, 2 error)";
     }},
    {kind::kDaemonStart, [](const Event &, const Words &w,
                            WordsContext &) { return "the daemon starts: " + joined(w, 2); }},
    {kind::kDaemonExecFailed,
     [](const Event &, const Words &w, WordsContext &) {
         return "the daemon did not start: " + word(w, 0);
     }},
    {kind::kDaemonExit, [](const Event &, const Words &w,
                           WordsContext &) { return "the daemon ended: " + how_it_ended(w, 0); }},
    {kind::kStderr, [](const Event &ev, const Words &,
                       WordsContext &context) { return stderr_words(ev.text(), context); }},
    {kind::kStdout,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "a line on the daemon's standard output";
     }},
    {kind::kAttrOpen,
     [](const Event &, const Words &w, WordsContext &) {
         return "the daemon opens the modem's state attribute, tavo_state (" + word(w, 1) + ")";
     }},
    {kind::kAttrRefused,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "an open of the state attribute for writing is refused";
     }},
    {kind::kRead,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the daemon waits in a read of the state attribute for the modem's next report";
     }},
    {kind::kReadServed,
     [](const Event &ev, const Words &, WordsContext &) { return read_served_words(ev.payload); }},
    {kind::kReadInterrupted,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "a signal ends the daemon's read (EINTR)";
     }},
    {kind::kReadLost,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the kernel dropped the read; the report stays queued";
     }},
    {kind::kKmsgOpen,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the daemon opens /dev/kmsg, the kernel log, to write one record";
     }},
    {kind::kKmsgRefused,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "/dev/kmsg does not open: this report's record is lost, nothing else changes";
     }},
    {kind::kKmsgLevel,
     [](const Event &, const Words &w, WordsContext &) { return kmsg_level_words(word(w, 0)); }},
    {kind::kKmsg,
     [](const Event &ev, const Words &, WordsContext &) { return kmsg_words(ev.text()); }},
    {kind::kKmsgRejected,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the kernel refuses a write longer than one record (EINVAL)";
     }},
    {kind::kKmsgCheck, [](const Event &, const Words &w,
                          WordsContext &) { return "what is at /dev/kmsg: " + joined(w, 0); }},
    {kind::kCmdStart, [](const Event &, const Words &w,
                         WordsContext &) { return "the daemon's /bin/sh runs: " + joined(w, 1); }},
    {kind::kCmdEnd,
     [](const Event &, const Words &w, WordsContext &) { return command_end_words(w); }},
    {kind::kVoiceStart,
     [](const Event &, const Words &, WordsContext &) -> std::string {
         return "the init script starts the voice server";
     }},
    {kind::kVoiceEnd,
     [](const Event &, const Words &w, WordsContext &) {
         return "the voice server ended: " + how_it_ended(w, 1);
     }},
    {kind::kReaped, [](const Event &, const Words &w,
                       WordsContext &) { return word(w, 1) + " ended: " + how_it_ended(w, 2); }},
    {kind::kTeardown,
     [](const Event &ev, const Words &, WordsContext &) {
         return "the device tears down (" + ev.payload + "): it ends the daemon and the services";
     }},
    {kind::kOk, [](const Event &, const Words &w, WordsContext &) { return reply_words(w); }},
    {kind::kError, [](const Event &ev, const Words &,
                      WordsContext &) { return "the device refused it: " + ev.text(); }},
    {kind::kExit, [](const Event &, const Words &w,
                     WordsContext &) { return "the device exits, status " + word(w, 0); }},
};

std::string words_for(const Event &ev, WordsContext &context)
{
    // An unterminated last line is told as a line.
    const std::string partial = kind::kPartial;
    const std::string kind_name =
        ends_with(ev.kind, partial) ? ev.kind.substr(0, ev.kind.size() - partial.size()) : ev.kind;
    const KindWords *row =
        std::find_if(std::begin(kKindWords), std::end(kKindWords),
                     [&kind_name](const KindWords &r) { return kind_name == r.kind; });
    return row == std::end(kKindWords) ? "" : row->words(ev, ev.words(), context);
}

} // namespace

std::string event_words(const std::string &line, WordsContext &context)
{
    // A prompt the event wrote over comes first.
    const size_t start = line.rfind('\r');
    const std::string event = start == std::string::npos ? line : line.substr(start + 1);
    const size_t stamp_end = event.find("] ");
    if (event.empty() || event[0] != '[' || stamp_end == std::string::npos)
        return "";
    const size_t kind_end = event.find(": ", stamp_end + 2);
    if (kind_end == std::string::npos)
        return "";
    Event ev;
    ev.kind = event.substr(stamp_end + 2, kind_end - stamp_end - 2);
    ev.payload = event.substr(kind_end + 2);
    return words_for(ev, context);
}

} // namespace rig::client
