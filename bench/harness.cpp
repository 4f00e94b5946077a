// SPDX-License-Identifier: BSD-3-Clause
#include "harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>

#include "daemon_patterns.h"

namespace bench {

namespace {

namespace out = daemon_output;
using modem_sim::Event;

// Limits only the lines kept as samples for the failure report; stderr_bad goes on counting beyond
// it.
constexpr size_t bad_lines_kept = 5;
// Commands in flight, kept well inside the simulator's 64 KiB input pipe: a send that blocks
// while holding the client's lock would stall the event reader and the simulator with it.
constexpr size_t window_commands = 2048;
// Has to stay at or below window_commands, or the wait in send_many could never be satisfied. At
// these sizes eight chunks fit into the window.
constexpr size_t chunk_commands = 256;
// The longest a read buffer can be, so the most lines a "get buffer" trace can span.
constexpr int buffer_max_lines = 10;

constexpr std::string_view kmsg_prefix = out::kmsg_record_prefix;

// Accepts text that strtol reads to its very end, leading blanks and a sign included. Twenty
// characters are enough for the longest 64-bit value, a minus and 19 digits. The copy supplies the
// terminating null that a string_view lacks. value may have been overwritten even when the result
// is false.
bool parse_long(std::string_view text, long &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    const std::string copy(text);
    char *end = nullptr;
    value = std::strtol(copy.c_str(), &end, 10);
    return end == copy.c_str() + copy.size() && (std::isdigit(copy.back()) != 0);
}

// substr shortens the length to what is there, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Relies on the order of recovery_commands: its first killed_service_count entries must be the
// killall commands, whose argument is the service's name.
bool is_service(std::string_view name)
{
    const out::RecoveryCommand *first = std::begin(out::recovery_commands);
    return std::any_of(first, first + out::killed_service_count,
                       [name](const out::RecoveryCommand &c) { return name == c.argument; });
}

// Every line the watchdog and its commands may write on standard error, most frequent first.
enum class Form {
    now_to_read,
    buffer_whole,
    buffer_open,
    resart,
    stop,
    starter,
    no_process,
    not_found,
    unknown
};

struct LineForm {
    Form form;
    std::regex pattern;
};

// Shared by the trace that fits on one line and by the last line of one that does not, so both
// agree on how a trace ends. The optional minus admits a negative size.
const std::string &read_size_pattern()
{
    static const std::string pattern = out::literal(out::read_size) + "-?[0-9]+";
    return pattern;
}

const std::vector<LineForm> &line_forms()
{
    const auto make = [](const std::string &pattern) {
        return std::regex(pattern, std::regex::ECMAScript | std::regex::optimize);
    };
    const auto watcher = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::watcher), message);
    };
    const auto recovery = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::recovery), message);
    };
    const std::string buffer = out::literal(out::got_buffer) + ".*";
    // Built once, as compiling the patterns is costly. observe_stderr takes the first match, so
    // buffer_whole must stay before buffer_open, which matches every line the former does. The
    // number of resart is read as capture group 1, so nothing ahead of it in that pattern may
    // capture.
    static const std::vector<LineForm> forms = {
        {Form::now_to_read, make(out::exact_trace(out::watcher, out::now_to_read))},
        {Form::buffer_whole, make(watcher(buffer + read_size_pattern()))},
        // A buffer holding a newline: the trace goes on over the next lines.
        {Form::buffer_open, make(watcher(buffer))},
        {Form::resart, make(recovery(out::literal(out::resart) + "(-?[0-9]+)"))},
        {Form::stop, make(out::exact_trace(out::recovery, out::stop_services))},
        {Form::starter, make(out::exact_trace(out::starter, out::thread_started))},
        // busybox killall finding nothing to kill; dash or busybox sh finding no killall at all.
        {Form::no_process, make(out::no_process_killed(out::any_of(out::killed_services())))},
        {Form::not_found, make("sh: ([1-9][0-9]*: )?" + out::literal(out::killall_not_found))},
    };
    return forms;
}

const std::regex &buffer_end_pattern()
{
    static const std::regex pattern(".*" + read_size_pattern(), std::regex::optimize);
    return pattern;
}

// Where field `index` (counted from 0, space separated) starts, or npos past the last.
size_t field_start(const std::string &payload, size_t index)
{
    // In "a bb c", index 2 goes from 0 to 2 and then to 5, where "c" starts. Each single space
    // separates, so two in a row enclose an empty field.
    size_t start = 0;
    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = payload.find(' ', start);
        if (start != std::string::npos)
            ++start;
    }
    return start;
}

// A missing field reads as empty. For the last field find returns npos, and the huge length that
// follows is cut by substr to the end of the payload.
std::string field(const std::string &payload, size_t index)
{
    const size_t start = field_start(payload, index);
    return start == std::string::npos ? ""
                                      : payload.substr(start, payload.find(' ', start) - start);
}

// Unlike field, keeps the spaces in what remains, as needed for texts of several words such as
// "signal TERM".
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
        modem_sim::Event bytes;
        // text() works on an event's payload, so the part that holds the data is put into an event
        // of its own to be read through it.
        bytes.payload = rest_after(ev.payload, 4);
        if (field(ev.payload, 3) == "2" && bytes.text().substr(0, 1) == "1") {
            // Starts the clock and clears the counts of the restart before. Times and per-restart
            // counts are recorded only while restart_open is set, which lasts until
            // Session::restart clears it.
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
    // Every record ends up either under its restart value or in kmsg_malformed, so those counts
    // add up to kmsg_records.
    ++t.kmsg_records;
    long value = 0;
    // A good record is the prefix, a number and one newline. The length passed to substr leaves
    // out that newline: for a 10-character prefix and a 12-character record it is 12 - 10 - 1 = 1
    // digit.
    if (starts_with(text, kmsg_prefix) && text.back() == '\n' &&
        parse_long(
            std::string_view(text).substr(kmsg_prefix.size(), text.size() - kmsg_prefix.size() - 1),
            value))
        ++t.kmsg_by_restart[value];
    else
        ++t.kmsg_malformed;
}

// Meaningful only after a restart report was served, so callers test restart_open first. A report
// at 1498000 us and an event at 1500250 us give 2.25 ms.
double ms_since_restart(const Tally &t, const Event &ev)
{
    return static_cast<double>(ev.usec - t.restart_served_usec) / 1000.0;
}

// A command of the recovery starting or ending, a stand-in ending, the voice server starting.
void count_recovery_step(Tally &t, const Event &ev)
{
    const std::string &kind = ev.kind;
    if (kind == "cmd-start") {
        // Only the first killall of a restart is timed; the flag keeps the later ones out of
        // to_killall_ms.
        if (t.restart_open && !t.restart_killall_started && field(ev.payload, 1) == out::killall) {
            t.restart_killall_started = true;
            t.to_killall_ms.push_back(ms_since_restart(t, ev));
        }
    } else if (kind == "service-end") {
        ++t.service_ends;
        // The increment comes last in the chain, so it counts just the known services ended by
        // TERM during an open restart, and only the first of them is timed. service_ends above
        // counts every end, whatever its cause.
        if (t.restart_open && is_service(field(ev.payload, 0)) &&
            rest_after(ev.payload, 2) == "signal TERM" && t.restart_services_ended++ == 0)
            t.to_service_ms.push_back(ms_since_restart(t, ev));
    } else if (kind == "voice-start") {
        ++t.voice_starts;
        if (t.restart_open && t.restart_voice_started++ == 0)
            t.to_voice_ms.push_back(ms_since_restart(t, ev));
    } else if (kind == "cmd-end") {
        // The last command of the recovery; its end marks the restart as done.
        static const std::string voice_init = out::recovery_command_words().back()[0];
        if (field(ev.payload, 1) == voice_init) {
            ++t.voice_init_ends;
            // Session::restart closes a restart it has given up on and counts it itself, so an end
            // that arrives late must not be counted again here.
            if (t.restart_open)
                ++t.restarts_done;
        }
    }
}

// Reads to the end of the stream without asking for the size, since files under /proc report a
// size of 0.
bool read_file(const std::string &path, std::string &text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

} // namespace

// Sums over every value, not just 0 and 1. A restart, a failed read or an empty read adds to it as
// a "0" report does, if the watchdog traced it.
size_t Tally::reports_handled() const
{
    size_t handled = 0;
    for (const auto &[value, count] : resart_by_value)
        handled += count;
    return handled;
}

// The simulator's own options go before the "--" and the watchdog's command after it. started()
// must be called next, as it is what waits for the watchdog to be at work.
Session::Session(const std::string &sim_path, std::vector<std::string> options,
                 const std::vector<std::string> &command)
{
    options.emplace_back("--");
    options.insert(options.end(), command.begin(), command.end());
    client_ = std::make_unique<modem_sim::SimClient>(sim_path, options);
}

// Returns true only once the watchdog's pid is known and it has read the attribute at least once,
// so daemon_pid() can be used from then on. why is set only on failure.
bool Session::started(std::string &why)
{
    if (client_->skipped()) {
        why = client_->skip_reason();
        return false;
    }
    if (!client_->ready()) {
        why = "simulator not ready: " + client_->sim_stderr();
        return false;
    }
    if (!pump_until([this] { return daemon_pid_ > 0 && tally_.reads > 0; })) {
        why = "the watchdog never read the state attribute";
        return false;
    }
    return true;
}

// The predicate given to wait_for does the counting: each event it is shown goes into the tally,
// and next_ moves past it so that no later call counts it twice. done is tested before anything is
// consumed, and events after the one that satisfies it wait for the next call. After a timeout,
// what was seen stays counted.
bool Session::pump_until(const std::function<bool()> &done, int timeout_ms)
{
    if (done())
        return true;
    const auto found = client_->wait_for(
        "",
        [&](const Event &ev) {
            observe(ev);
            next_ = ev.index + 1;
            return done();
        },
        modem_sim::Timeout(timeout_ms), next_);
    return found.has_value();
}

// Also waits for the replies to whatever was sent earlier. With 300 commands sent and 290
// answered, this one is number 301 and 11 more replies must come.
bool Session::command(const std::string &line)
{
    if (!client_->send(line))
        return false;
    const size_t mine = ++sent_commands_;
    if (!pump_until([&] { return tally_.oks + tally_.errors >= mine; }))
        return false;
    // Replies come in order, so when they number ours, the last one is ours.
    return tally_.oks + tally_.errors == mine && last_reply_ok_;
}

// True means that everything was sent, not that it was answered or accepted. line must be a single
// command, because sent_commands_ grows by one per line and has to match the replies.
bool Session::send_many(const std::string &line, size_t n)
{
    std::string chunk;
    while (n > 0) {
        const size_t count = std::min(n, chunk_commands);
        // Waits for room for the whole chunk. With 1900 commands unanswered, a chunk of 256 would
        // make 2156, so it is held back until no more than 1792 remain.
        if (!pump_until([&] {
                return sent_commands_ - (tally_.oks + tally_.errors) + count <= window_commands;
            }))
            return false;
        chunk.clear();
        for (size_t i = 0; i < count; ++i) {
            if (i > 0)
                chunk += '\n';
            chunk += line;
        }
        if (!client_->send(chunk))
            return false;
        sent_commands_ += count;
        n -= count;
    }
    return true;
}

// Waits for the watchdog's traces, not for the simulator's replies. The target counts handled
// reports of any kind, so no other report should be pending when this is called.
bool Session::zeros(size_t n)
{
    const size_t target = tally_.reports_handled() + n;
    if (!send_many("post 0\\n", n))
        return false;
    // A slow watchdog is fine as long as it keeps handling reports.
    for (;;) {
        // Each timeout is compared with the count before it: one new trace earns another wait, and
        // none at all means the watchdog has stalled.
        const size_t before = tally_.reports_handled();
        if (pump_until([&] { return tally_.reports_handled() >= target; }))
            return true;
        if (tally_.reports_handled() == before)
            return false;
    }
}

bool Session::restart(bool restart_services, size_t services)
{
    if (restart_services && !command("restart-services"))
        return false;
    const size_t before = tally_.restarts_done;
    if (!client_->send("post 1\\n"))
        return false;
    // The reply is not awaited here, but it has to be accounted for, or the next command() would
    // take it for its own.
    ++sent_commands_;
    // killall does not wait for its service to end, so the ends may come after the last command.
    Tally &t = tally_;
    // The per-restart counts still hold the previous restart's values until the new report is
    // served. They cannot end the wait early, because restarts_done grows only while a restart is
    // open, and that needs the new report.
    const bool finished = pump_until(
        [&] {
            return t.restarts_done > before && t.restart_services_ended >= services &&
                   t.restart_voice_started >= 1;
        },
        15000);
    // From here on late events of this restart are no longer timed or counted towards it.
    t.restart_open = false;
    // The wait accepts at least the expected number of ends and voice starts; complete demands
    // exactly that number.
    if (finished && t.restart_services_ended == services && t.restart_voice_started == 1)
        ++t.restarts_complete;
    // Counted as done even when not complete, so the next one is not blamed for it.
    if (t.restarts_done == before)
        ++t.restarts_done;
    return finished;
}

// The one place where an event changes the tally. Kinds not named here are passed over without a
// trace.
void Session::observe(const Event &ev)
{
    Tally &t = tally_;
    const std::string &kind = ev.kind;
    if (kind == "ok") {
        ++t.oks;
        last_reply_ok_ = true;
    } else if (kind == "error") {
        ++t.errors;
        last_reply_ok_ = false;
    } else if (kind == "read") {
        ++t.reads;
    } else if (kind == "read-served") {
        count_served(t, ev);
    } else if (kind == "kmsg") {
        count_kmsg(t, ev.text());
    } else if (kind == "read-interrupted") {
        ++t.read_interrupted;
    } else if (kind == "kmsg-refused") {
        ++t.kmsg_refused;
    } else if (kind == "stderr") {
        observe_stderr(ev.text());
    } else if (kind == "stderr-partial") {
        // A partial line is bad whatever it says, and it is not matched against the known forms.
        ++t.stderr_bad;
        if (t.bad_lines.size() < bad_lines_kept)
            t.bad_lines.push_back("(partial) " + ev.text());
    } else if (kind == "cmd-start" || kind == "cmd-end" || kind == "service-end" ||
               kind == "voice-start") {
        count_recovery_step(t, ev);
    } else if (kind == "daemon-start") {
        // A payload without a number gives 0, which started() does not accept as a pid.
        daemon_pid_ = static_cast<pid_t>(std::strtol(field(ev.payload, 0).c_str(), nullptr, 10));
    } else if (kind == "daemon-exit") {
        t.daemon_exited = true;
    } else if (kind == "note") {
        ++t.notes;
    }
}

// buffer_continuations_ is the state kept between lines: negative outside a buffer trace,
// otherwise the number of further lines the open trace may still take.
void Session::observe_stderr(const std::string &line)
{
    Tally &t = tally_;
    ++t.stderr_lines;
    bool good = true;
    std::smatch match;
    // Starting from 10, ten lines without the closing size bring the count to 0 and are accepted.
    // An eleventh makes it -1, which marks that line as bad and returns to matching the known
    // forms.
    if (buffer_continuations_ >= 0) {
        // Inside a buffer that held newlines: free text until ", read_size: <n>".
        if (std::regex_match(line, buffer_end_pattern()))
            buffer_continuations_ = -1;
        else if (--buffer_continuations_ < 0)
            good = false;
    } else {
        const LineForm *form = nullptr;
        for (const LineForm &candidate : line_forms())
            if (std::regex_match(line, match, candidate.pattern)) {
                form = &candidate;
                break;
            }
        // No match at all is treated as unknown, so unrecognised lines share the path below that
        // counts and samples them.
        switch (form == nullptr ? Form::unknown : form->form) {
        case Form::now_to_read:
            ++t.now_to_read;
            break;
        case Form::buffer_whole:
            ++t.got_buffer;
            break;
        case Form::buffer_open:
            ++t.got_buffer;
            buffer_continuations_ = buffer_max_lines;
            break;
        case Form::resart:
            ++t.resart_by_value[std::strtol(match[1].str().c_str(), nullptr, 10)];
            break;
        case Form::stop:
            ++t.stops;
            break;
        // Known but not counted: matching it only keeps the line out of stderr_bad.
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
        if (t.bad_lines.size() < bad_lines_kept)
            t.bad_lines.push_back(line);
    }
}

// Processor time in seconds, user and system together. children_s covers only children already
// waited for, as the kernel adds their time at that point.
bool read_cpu(pid_t pid, ProcCpu &cpu)
{
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", text))
        return false;
    // Fields after the command name, which may hold spaces: state is field 3, utime field 14.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    // The text after the last parenthesis and the space following it begins with field 3. The last
    // one is taken because the command name may hold parentheses itself.
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string word; in >> word;)
        fields.push_back(word);
    // Fields 3 to 17 make 15 words, the fewest that at(17) can work with.
    if (fields.size() < 15)
        return false;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Takes the field number of the proc manual and subtracts the 3 that the list starts at, so
    // at(14) reads fields[11]. At 100 ticks a second, 250 ticks are 2.5 s.
    auto at = [&](size_t n) { return std::strtod(fields[n - 3].c_str(), nullptr) / tick; };
    cpu.self_s = at(14) + at(15);
    cpu.children_s = at(16) + at(17);
    return true;
}

// Gives -1 when the process is gone or has no such line. The colon in the key keeps a name from
// matching a longer one that begins with it, and strtol stops at the unit.
long status_value(pid_t pid, const char *name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (starts_with(line, key))
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Converts nothing: the kernel's "kB" here already means 1024 bytes, so the name must be that of a
// field given in this unit.
long status_kib(pid_t pid, const char *field_name)
{
    return status_value(pid, field_name);
}

// The test on the dot drops "." and ".."; the other entries are descriptor numbers. -1 means that
// the directory could not be opened.
long fd_count(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    long count = 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count;
}

// One path per thread alive at the time of the listing. A thread may end before its file is
// opened, so callers have to cope with a path that no longer exists.
std::vector<std::string> task_files(pid_t pid, const char *name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> paths;
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return paths;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            paths.push_back(tasks + "/" + entry->d_name + "/" + name);
    closedir(dir);
    return paths;
}

// Adds voluntary and involuntary switches over the living threads. A thread that has ended takes
// its counts with it, so a later total can be lower than an earlier one.
long context_switches(pid_t pid)
{
    const std::vector<std::string> statuses = task_files(pid, "status");
    if (statuses.empty())
        return -1;
    long total = 0;
    for (const std::string &path : statuses) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (starts_with(line, "voluntary_ctxt_switches:") ||
                starts_with(line, "nonvoluntary_ctxt_switches:"))
                total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return total;
}

// Adds one line per mismatch and never stops at the first, so a failing soak shows every count
// that is off. Lines already in failures are kept.
void check_books(const Tally &t, const Expect &e, std::vector<std::string> &failures)
{
    auto expect = [&](const char *what, size_t got, size_t want) {
        if (got != want)
            failures.push_back(std::string(what) + ": " + std::to_string(got) + ", expected " +
                               std::to_string(want));
    };
    // Looks the key up without inserting it, as the tally is const; a value that was never seen
    // counts as 0.
    auto count_of = [](const std::map<long, size_t> &counts, long key) {
        const auto it = counts.find(key);
        return it == counts.end() ? size_t{0} : it->second;
    };
    // Failed, empty and interrupted reads are expected to be handled as a report of 0. With 100
    // zeros, 2 errors, 2 empty reads, 3 restarts and 1 refusal, as_zero is 104 and total 107, so
    // 106 kernel log records are due, 103 of them with restart=0.
    const size_t as_zero = e.zeros + e.read_errors + e.empty_reads + e.interrupted;
    const size_t total = as_zero + e.restarts;
    expect("reports served with data", t.served_data, e.zeros + e.restarts);
    expect("failed reads served", t.served_error, e.read_errors);
    expect("interrupted reads", t.read_interrupted, e.interrupted);
    expect("empty reads served", t.served_empty, e.empty_reads);
    expect("kmsg records", t.kmsg_records, total - e.refused);
    // Refusals are taken off the zeros alone, so a plan may refuse the kernel log only during a
    // "0" report, as soak does.
    expect("kmsg records restart=0", count_of(t.kmsg_by_restart, 0), as_zero - e.refused);
    expect("kmsg records restart=1", count_of(t.kmsg_by_restart, 1), e.restarts);
    expect("malformed kmsg records", t.kmsg_malformed, 0);
    expect("refused kmsg opens", t.kmsg_refused, e.refused);
    expect("\"resart: 0\" traces", count_of(t.resart_by_value, 0), as_zero);
    expect("\"resart: 1\" traces", count_of(t.resart_by_value, 1), e.restarts);
    expect("\"resart:\" traces in all", t.reports_handled(), total);
    expect("\"get buffer\" traces", t.got_buffer, total);
    // One more once it waits for the next report.
    if (t.now_to_read != total && t.now_to_read != total + 1)
        expect("\"now to read\" traces", t.now_to_read, total + 1);
    expect("\"stop\" traces", t.stops, e.restarts);
    expect("restarts finished", t.restarts_done, e.restarts);
    expect("restarts that ended the stand-ins and restarted the voice server", t.restarts_complete,
           e.restarts);
    expect("voice server starts", t.voice_starts, e.restarts);
    // Each restart accounts for every service in one of three ways: it ended, killall found no
    // process, or killall itself was not found. With killall present, 5 restarts of which 2 fail
    // give three ends and two "no process killed" lines per service.
    expect("stand-in services ended", t.service_ends,
           e.without_killall ? 0 : out::killed_service_count * (e.restarts - e.failing_restarts));
    expect("\"no process killed\" lines", t.no_process_killed,
           e.without_killall ? 0 : out::killed_service_count * e.failing_restarts);
    expect("\"killall: not found\" lines", t.killall_not_found,
           e.without_killall ? out::killed_service_count * e.restarts : 0);
    expect("stderr lines of no known form", t.stderr_bad, 0);
    std::transform(t.bad_lines.begin(), t.bad_lines.end(), std::back_inserter(failures),
                   [](const std::string &line) { return "  unknown stderr line: " + line; });
    expect("simulator notes", t.notes, 0);
    if (t.daemon_exited)
        failures.emplace_back("the watchdog exited");
}

// The result tells three outcomes apart: skipped, not started (ran is false and there is a
// failure), and ran, where an empty failures means success.
SoakResult soak(const std::string &sim_path, const std::vector<std::string> &command,
                const SoakPlan &plan)
{
    SoakResult result;
    std::vector<std::string> options;
    if (plan.without_killall)
        options.emplace_back("--no-killall");
    Session session(sim_path, options, command);
    // Has to be tested before started(), which also returns false for a skipped simulator and
    // would turn the skip into a failure.
    if (session.skipped()) {
        result.skipped = true;
        result.skip_reason = session.skip_reason();
        return result;
    }
    std::string why;
    if (!session.started(why)) {
        result.failures.push_back(why);
        return result;
    }
    result.ran = true;
    std::vector<std::string> &failures = result.failures;
    // Records the stall and hands the outcome back. Outside the fault cycles the soak goes on
    // after a stall, so the final figures and the books are still reported.
    auto step = [&](bool done, const std::string &what) {
        if (!done)
            failures.push_back("stalled: " + what);
        return done;
    };
    const pid_t pid = session.daemon_pid();
    Expect e;
    e.without_killall = plan.without_killall;
    // Warm-up through both paths, so that the start figures are those of a daemon at work: the
    // first restart touches stack pages that no "0" report does.
    constexpr size_t warm_up = 10;
    step(session.zeros(warm_up), "warm-up reports");
    e.zeros += warm_up;
    const size_t ended = plan.without_killall ? 0 : out::killed_service_count;
    step(session.restart(true, ended), "warm-up restart");
    ++e.restarts;
    // A restart counts as done at the init script's end, while the daemon may still be in its
    // system() call; one "0" report after it finds the daemon back between passes.
    auto settle = [&] {
        if (step(session.zeros(1), "\"0\" report after a restart"))
            ++e.zeros;
    };
    settle();
    // Taken right after settle(), as the figures at the end are, so both samples find the daemon
    // at the same point of its loop.
    result.fds_start = fd_count(pid);
    result.rss_start = status_kib(pid, "VmRSS");

    if (plan.zeros > 0 && step(session.zeros(plan.zeros), "\"0\" reports"))
        e.zeros += plan.zeros;
    // Counted even when the step stalls, because Session::restart counts every restart it sent as
    // done as well.
    for (size_t i = 0; i < plan.restarts; ++i) {
        step(session.restart(true, ended), "restart " + std::to_string(i));
        ++e.restarts;
    }
    // Unlike the plain restarts, the cycles stop at the first failure, since each one builds on
    // the state the one before left behind.
    for (size_t i = 0; i < plan.fault_cycles && failures.empty(); ++i) {
        if (session.zeros(plan.zeros_per_cycle))
            e.zeros += plan.zeros_per_cycle;
        // Read before the commands are sent: command() takes in events while it waits for its
        // reply, so the watchdog may have handled these reports by the time it returns. The 2
        // stands for the failed read and the empty one.
        const size_t handled = session.tally().reports_handled();
        step(session.command("post-error EIO") && session.command("post-empty") &&
                 session.pump_until(
                     [&] { return session.tally().reports_handled() >= handled + 2; }),
             "read error and empty read");
        ++e.read_errors;
        ++e.empty_reads;
        const size_t refused = session.tally().kmsg_refused;
        // The refusal must be seen before the log is accepted again, or the daemon might open it
        // late and get its record through.
        step(session.command("kmsg refuse") && session.command("post 0\\n") &&
                 session.pump_until([&] { return session.tally().kmsg_refused > refused; }) &&
                 session.command("kmsg accept"),
             "refused kmsg");
        // The refused report is still a "0" report that the daemon handles and traces, so it
        // counts under both.
        ++e.zeros;
        ++e.refused;
        step(session.restart(true, ended), "restart");
        ++e.restarts;
        // The stand-ins are gone now: every killall of this one fails.
        step(session.restart(false, 0), "restart with no service running");
        ++e.restarts;
        // Without killall the commands fail as "not found", which check_books counts by restarts
        // and not by failing_restarts.
        if (!plan.without_killall)
            ++e.failing_restarts;
    }
    settle();
    result.fds_end = fd_count(pid);
    result.rss_end = status_kib(pid, "VmRSS");
    result.reports = session.tally().reports_handled();
    check_books(session.tally(), e, failures);
    // Descriptors must match exactly, so a single one leaked fails the soak. An end figure of -1
    // fails too, as it differs from any valid start.
    if (result.fds_start < 0 || result.fds_end != result.fds_start)
        failures.push_back("open fds " + std::to_string(result.fds_start) + " at the start, " +
                           std::to_string(result.fds_end) + " at the end");
    // Memory may grow by the plan's slack: from 3000 KiB with a slack of 200, 3200 passes and 3201
    // fails.
    if (result.rss_start < 0 || result.rss_end > result.rss_start + plan.rss_slack_kib)
        failures.push_back("VmRSS " + std::to_string(result.rss_start) + " KiB at the start, " +
                           std::to_string(result.rss_end) + " KiB at the end");
    return result;
}

} // namespace bench
