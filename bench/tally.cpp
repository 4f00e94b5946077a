// SPDX-License-Identifier: BSD-3-Clause
#include "tally.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "daemon_patterns.h"
#include "line_forms.h"
#include "protocol/event_kinds.h"

namespace bench {

namespace {

namespace out = daemon_output;
namespace kind = rig::protocol::kind;
using rig::client::Event;

// Books one event at a time into a Tally. count_event picks the branch by the event's kind and
// hands the larger cases to helpers for served reads, kernel log records, recovery steps and
// standard error lines. Events must come in stream order, because some of them set state that
// later ones read. A served restart report opens a restart and stores its time, and the recovery
// steps after it are measured from that time. An unfinished multi-line buffer changes how the next
// standard error lines are judged.
constexpr size_t kBadLinesKept = 5;

constexpr std::string_view kKmsgPrefix = out::kKmsgRecordPrefix;

// The copy gives strtol its terminating NUL. Twenty characters hold a sign and the 19 digits of
// the largest 64-bit value. Text after the number, as in "12x", fails because end stops short.
// Once the length test passes, value is written even when the result is false.
bool parse_long(std::string_view text, long &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    const std::string copy(text);
    char *end = nullptr;
    value = std::strtol(copy.c_str(), &end, 10);
    return end == copy.c_str() + copy.size() && (std::isdigit(copy.back()) != 0);
}

bool is_service(std::string_view name)
{
    // Only the first kKilledServiceCount entries name a service to be killed, so the order of that
    // table matters here.
    const out::RecoveryCommand *first = std::begin(out::kRecoveryCommands);
    return std::any_of(first, first + out::kKilledServiceCount,
                       [name](const out::RecoveryCommand &c) { return name == c.argument; });
}

// Where field `index` (counted from 0, space separated) starts, or npos past the last.
size_t field_start(const std::string &payload, size_t index)
{
    // For "ab cd" and index 1, the space is found at 2 and the field starts at 3. Two spaces in a
    // row enclose an empty field.
    size_t start = 0;
    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = payload.find(' ', start);
        if (start != std::string::npos)
            ++start;
    }
    return start;
}

std::string field(const std::string &payload, size_t index)
{
    const size_t start = field_start(payload, index);
    // In the last field find returns npos, and substr cuts the oversized length at the end of the
    // payload. A missing field and an empty one both come back as "".
    return start == std::string::npos ? ""
                                      : payload.substr(start, payload.find(' ', start) - start);
}

std::string rest_after(const std::string &payload, size_t fields)
{
    const size_t start = field_start(payload, fields);
    return start == std::string::npos ? "" : payload.substr(start);
}

// A read served: with data, an error or nothing; data that is a restart report opens a restart.
void count_served(Tally &t, const Event &ev)
{
    const std::string how = field(ev.payload, 1);
    if (how == "data") {
        ++t.served_data;
        // A restart report ("1\n"), however few of its bytes the reader asked for first.
        rig::client::Event bytes;
        bytes.payload = rest_after(ev.payload, 4);
        // Comparing a substr instead of the first character lets empty data fail the test without
        // an access out of range.
        if (field(ev.payload, 3) == "2" && bytes.text().substr(0, 1) == "1") {
            // A report served while a restart is still open starts the measurement over, so later
            // times count from the newest report.
            t.restart_open = true;
            t.restart_served_usec = ev.usec;
            t.restart_services_ended = 0;
            t.restart_voice_started = 0;
            t.restart_killall_started = false;
        }
    } else if (how == "error") {
        ++t.served_error;
    } else if (how == "empty") {
        ++t.served_empty;
    }
}

// A kernel log record, counted by the restart value it reports.
void count_kmsg(Tally &t, const std::string &text)
{
    // Each record lands in kmsg_by_restart or in kmsg_malformed, so the two together add up to
    // this count.
    ++t.kmsg_records;
    long value = 0;
    if (text.substr(0, kKmsgPrefix.size()) == kKmsgPrefix && text.back() == '\n' &&
        parse_long(
            std::string_view(text).substr(kKmsgPrefix.size(), text.size() - kKmsgPrefix.size() - 1),
            value))
        ++t.kmsg_by_restart[value];
    else
        ++t.kmsg_malformed;
}

double ms_since_restart(const Tally &t, const Event &ev)
{
    return static_cast<double>(ev.usec - t.restart_served_usec) / 1000.0;
}

// A command of the recovery starting or ending, a stand-in ending, the voice server starting.
void count_recovery_step(Tally &t, const Event &ev)
{
    if (ev.kind == kind::kCmdStart) {
        if (t.restart_open && !t.restart_killall_started && field(ev.payload, 1) == out::kKillall) {
            t.restart_killall_started = true;
            t.to_killall_ms.push_back(ms_since_restart(t, ev));
        }
    } else if (ev.kind == kind::kServiceEnd) {
        ++t.service_ends;
        // The increment stands last, so it runs only for a known service ended by TERM. Three such
        // ends in one restart raise the counter to 3 but add one time, that of the first.
        if (t.restart_open && is_service(field(ev.payload, 0)) &&
            rest_after(ev.payload, 2) == "signal TERM" && t.restart_services_ended++ == 0)
            t.to_service_ms.push_back(ms_since_restart(t, ev));
    } else if (ev.kind == kind::kVoiceStart) {
        ++t.voice_starts;
        if (t.restart_open && t.restart_voice_started++ == 0)
            t.to_voice_ms.push_back(ms_since_restart(t, ev));
    } else if (ev.kind == kind::kCmdEnd) {
        // The last recovery command marks the end of the sequence; its first word is looked up
        // once and kept for later events.
        static const std::string kVoiceInit = out::recovery_command_words().back()[0];
        if (field(ev.payload, 1) == kVoiceInit) {
            ++t.voice_init_ends;
            if (t.restart_open)
                ++t.restarts_done;
        }
    }
}

// One line the watchdog or its commands wrote on standard error, known or not.
void count_stderr(Tally &t, const std::string &line)
{
    ++t.stderr_lines;
    bool good = true;
    // With a budget of 2, two lines that do not end the buffer pass; a third takes the counter to
    // -1, counts as bad and closes the buffer, so the line after it is classified afresh.
    if (t.buffer_continuations >= 0) {
        // Inside a buffer that held newlines: free text until ", read_size: <n>".
        if (ends_buffer(line))
            t.buffer_continuations = -1;
        else if (--t.buffer_continuations < 0)
            good = false;
    } else {
        long value = 0;
        switch (line_form(line, value)) {
        case Form::now_to_read:
            ++t.now_to_read;
            break;
        case Form::buffer_whole:
            ++t.got_buffer;
            break;
        case Form::buffer_open:
            ++t.got_buffer;
            t.buffer_continuations = kBufferMaxLines;
            break;
        case Form::resart:
            ++t.resart_by_value[value];
            break;
        case Form::stop:
            ++t.stops;
            break;
        case Form::starter:
            break;
        case Form::no_process:
            ++t.no_process_killed;
            break;
        case Form::not_found:
            ++t.killall_not_found;
            break;
        case Form::unknown:
            good = false;
            break;
        }
    }
    if (!good) {
        ++t.stderr_bad;
        // Only the stored samples are capped; stderr_bad goes on counting.
        if (t.bad_lines.size() < kBadLinesKept)
            t.bad_lines.push_back(line);
    }
}

} // namespace

size_t Tally::reports_handled() const
{
    size_t handled = 0;
    for (const auto &[value, count] : resart_by_value)
        handled += count;
    return handled;
}

void count_event(Tally &t, const Event &ev)
{
    // A partial line has a kind of its own, so it skips count_stderr and changes neither
    // stderr_lines nor the open buffer's budget.
    static const std::string kStderrPartial = std::string(kind::kStderr) + kind::kPartial;
    if (ev.kind == kind::kOk) {
        ++t.oks;
        t.last_reply_ok = true;
    } else if (ev.kind == kind::kError) {
        ++t.errors;
        t.last_reply_ok = false;
    } else if (ev.kind == kind::kRead) {
        ++t.reads;
    } else if (ev.kind == kind::kReadServed) {
        count_served(t, ev);
    } else if (ev.kind == kind::kKmsg) {
        count_kmsg(t, ev.text());
    } else if (ev.kind == kind::kReadInterrupted) {
        ++t.read_interrupted;
    } else if (ev.kind == kind::kKmsgRefused) {
        ++t.kmsg_refused;
    } else if (ev.kind == kind::kStderr) {
        count_stderr(t, ev.text());
    } else if (ev.kind == kStderrPartial) {
        ++t.stderr_bad;
        if (t.bad_lines.size() < kBadLinesKept)
            t.bad_lines.push_back("(partial) " + ev.text());
    } else if (ev.kind == kind::kCmdStart || ev.kind == kind::kCmdEnd ||
               ev.kind == kind::kServiceEnd || ev.kind == kind::kVoiceStart) {
        count_recovery_step(t, ev);
    } else if (ev.kind == kind::kDaemonStart) {
        t.daemon_pid = static_cast<pid_t>(std::strtol(field(ev.payload, 0).c_str(), nullptr, 10));
    } else if (ev.kind == kind::kDaemonExit) {
        t.daemon_exited = true;
    } else if (ev.kind == kind::kNote) {
        ++t.notes;
    }
}

} // namespace bench
