// SPDX-License-Identifier: BSD-3-Clause
// The shipped daemon on the simulated device: every behaviour seen from outside, on the real
// binary (host build, or the aarch64 build under its emulator).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "protocol/escape.h"

namespace {

using namespace std::chrono_literals;
using modem_sim::Event;
using modem_sim::SimClient;

// The daemon's command line (a binary, or an emulator and a binary), from our own arguments.
std::vector<std::string> daemon_command;

// The device the daemon runs on: the simulator, or the booted aarch64 system (--device=PATH),
// which speaks the same protocol.
std::string device_path = MODEM_SIM_PATH;
bool on_device = false;

bool emulated()
{
    return daemon_command.size() > 1;
}

// Generous enough for the emulated binary on a loaded machine.
constexpr modem_sim::Timeout step_timeout = 10s;
// The booted device's kernel and init come first; emulated on a loaded 2-core machine.
constexpr modem_sim::Timeout boot_timeout = 90s;

constexpr const char *watcher = "tavirel_monitor_modem_reset_process";
constexpr const char *recovery = "tavrel_process_modem_reset";
constexpr const char *starter = "tavirel_monitor_modem_reset_pthread";
constexpr const char *stop_message = " stop atfwd && tavirel_daemon && tw_forward\n";
constexpr const char *recovery_services[] = {"atfwd-daemon", "tavirel_daemon",
                                             "tw_remotefs_service"};

std::string regex_escape(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The pattern of one trace line: the daemon's own line numbers are not the test's business.
std::string trace_pattern(const std::string &func, const std::string &message)
{
    return "func: " + regex_escape(func) + ", line: [0-9]+, " + regex_escape(message);
}

std::string kmsg_record(int restart)
{
    return "[tavrel_process_modem_reset]modem restart,ap will kill some process,restart=" +
           std::to_string(restart) + "\n";
}

std::unique_ptr<SimClient> start_sim(std::vector<std::string> options)
{
    options.emplace_back("--");
    options.insert(options.end(), daemon_command.begin(), daemon_command.end());
    return std::make_unique<SimClient>(device_path, options, on_device ? boot_timeout : 10s);
}

// Starts the simulator and skips the test, with the simulator's reason, where it cannot run.
#define START_SIM(sim, ...)                                                                        \
    auto sim = start_sim({__VA_ARGS__});                                                           \
    if (sim->skipped())                                                                            \
        GTEST_SKIP() << sim->skip_reason();                                                        \
    ASSERT_TRUE(sim->ready()) << sim->sim_stderr()

// What the daemon wrote on standard error between two points of the event stream.
std::string stderr_between(const SimClient &sim, size_t from, size_t to)
{
    std::string text;
    for (const Event &event : sim.events())
        if (event.index >= from && event.index < to && event.kind == "stderr")
            text += event.text() + "\n";
    return text;
}

std::vector<Event> events_between(const SimClient &sim, const std::string &kind, size_t from,
                                  size_t to)
{
    std::vector<Event> found;
    for (const Event &event : sim.events_of(kind))
        if (event.index >= from && event.index < to)
            found.push_back(event);
    return found;
}

// Runs a shell command on the booted device; its exit status and what it printed.
std::pair<int, std::string> device_run(SimClient &sim, const std::string &command)
{
    const modem_sim::CommandResult result =
        sim.command("run " + modem_sim::esc_text(command), step_timeout);
    const std::vector<std::string> words = modem_sim::split_words(result.message);
    if (!result.ok || words.size() < 2 || words[0] != "run")
        return {-1, result.message};
    const size_t output = result.message.find(' ', result.message.find(' ') + 1);
    std::string text, err;
    modem_sim::unescape(output == std::string::npos ? "" : result.message.substr(output + 1), text,
                        err);
    return {std::stoi(words[1]), text};
}

// The kernel's default level, which a record written without a "<N>" prefix gets.
int default_log_level(SimClient &sim)
{
    int level = -1;
    if (on_device)
        std::istringstream(device_run(sim, "cat /proc/sys/kernel/printk").second) >> level >> level;
    else
        std::ifstream("/proc/sys/kernel/printk") >> level >> level;
    return level;
}

std::optional<Event> next_read(SimClient &sim, size_t from)
{
    return sim.wait_for("read", nullptr, step_timeout, from);
}

// The first read, once the starter's trace is out too: nothing orders the two threads' first
// lines, and the passes are compared line by line.
std::optional<Event> first_read(SimClient &sim)
{
    const std::string started = trace_pattern(starter, " creat thread success!!! ");
    if (!sim.wait_for(
            "stderr",
            [&](const Event &e) { return std::regex_match(e.text(), std::regex(started)); },
            step_timeout))
        return std::nullopt;
    return next_read(sim, 0);
}

// A report and what the daemon must make of it.
struct report_case {
    const char *name;
    std::string post;   // a control command posting the report
    std::string buffer; // the text traced
    int read_size;
    int restart;
};

void PrintTo(const report_case &c, std::ostream *out)
{
    *out << c.name;
}

// Every read asks for the whole report from the start of the attribute.
void expect_whole_read(const Event &read)
{
    // A driver's attribute sees neither offset nor size; the simulator's file sees both.
    const std::vector<std::string> words = read.words();
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[1], on_device ? "-" : "0") << "read at offset " << words[1];
    EXPECT_EQ(words[2], on_device ? "-" : "10") << "read of " << words[2] << " bytes";
}

// One pass, from the read that takes the report to the next read: the traces in order, one
// kernel log record, and the recovery commands exactly when the report is a restart.
void expect_clean_pass(SimClient &sim, const report_case &c, const Event &served, const Event &next)
{
    expect_whole_read(next);
    std::string expected = trace_pattern(watcher, " get  buffer = " + c.buffer + ", read_size: " +
                                                      std::to_string(c.read_size) + "\n") +
                           trace_pattern(recovery, " resart: " + std::to_string(c.restart) + "\n");
    if (c.restart != 0)
        expected += trace_pattern(recovery, stop_message);
    expected += trace_pattern(watcher, " now to read \n");
    const std::string traced = stderr_between(sim, served.index, next.index);
    EXPECT_TRUE(std::regex_match(traced, std::regex(expected))) << traced;

    const std::vector<Event> records = events_between(sim, "kmsg", served.index, next.index);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text(), kmsg_record(c.restart));
    // The user facility at the default level: the line carries no "<N>" of its own.
    const std::vector<Event> levels = events_between(sim, "kmsg-level", served.index, next.index);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].index + 1, records[0].index);
    EXPECT_EQ(levels[0].payload, std::to_string(8 + default_log_level(sim)));

    const std::vector<Event> commands = events_between(sim, "cmd-start", served.index, next.index);
    EXPECT_EQ(commands.size(), c.restart != 0 ? 4u : 0u);
}

const report_case report_cases[] = {
    {"Zero", "post 0\\n", "0\n", 2, 0},
    {"One", "post 1\\n", "1\n", 2, 1},
    {"MinusOne", "post -1", "-1", 2, -1},
    {"LeadingBlank", "post \\x202", " 2", 2, 2},
    {"NotANumber", "post modem\\n", "modem\n", 6, 0},
    {"TenBytesOverflowing", "post 4294967296", "4294967296", 10, INT_MAX},
    {"LongerThanARead", "post 12345678901234\\n", "1234567890", 10, 1234567890},
    {"ReadError", "post-error EIO", "", -1, 0},
    {"EmptyRead", "post-empty", "", 0, 0},
};

const report_case &report_named(const std::string &name)
{
    return *std::find_if(std::begin(report_cases), std::end(report_cases),
                         [&](const report_case &c) { return c.name == name; });
}

class Reports : public testing::TestWithParam<report_case> {};

TEST_P(Reports, OnePassEndsInTheNextRead)
{
    const report_case &c = GetParam();
    START_SIM(sim);
    const std::optional<Event> first = first_read(*sim);
    ASSERT_TRUE(first) << sim->sim_stderr();
    expect_whole_read(*first);
    ASSERT_TRUE(sim->command(c.post).ok);

    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout);
    ASSERT_TRUE(served);
    const std::optional<Event> second = next_read(*sim, served->index);
    ASSERT_TRUE(second) << "the watcher did not read again";
    expect_clean_pass(*sim, c, *served, *second);
}

INSTANTIATE_TEST_SUITE_P(StateText, Reports, testing::ValuesIn(report_cases),
                         [](const testing::TestParamInfo<report_case> &info) {
                             return std::string(info.param.name);
                         });

// One daemon through a restart that fills the read, an empty read, a shorter text, a failed read
// and a shorter text again: nothing of an earlier pass shows in a later one, and no empty or failed
// read runs the recovery again.
TEST(Passes, EachStartsCleanWhateverCameBefore)
{
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim)) << sim->sim_stderr();
    for (const char *name : {"LongerThanARead", "EmptyRead", "NotANumber", "ReadError", "Zero"}) {
        SCOPED_TRACE(name);
        const report_case &c = report_named(name);
        const size_t mark = sim->mark();
        ASSERT_TRUE(sim->command(c.post).ok);
        const std::optional<Event> served =
            sim->wait_for("read-served", nullptr, step_timeout, mark);
        ASSERT_TRUE(served);
        const std::optional<Event> next = next_read(*sim, served->index);
        ASSERT_TRUE(next) << "the watcher did not read again";
        expect_clean_pass(*sim, c, *served, *next);
    }
}

// The index of the first event of kind at or after from whose words start with prefix.
size_t index_of(const SimClient &sim, const std::string &kind,
                const std::vector<std::string> &prefix, size_t from)
{
    for (const Event &event : sim.events_of(kind)) {
        if (event.index < from)
            continue;
        const std::vector<std::string> words = event.words();
        if (words.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), words.begin()))
            return event.index;
    }
    return SIZE_MAX;
}

// Words of a cmd-start or cmd-end event after its pid.
std::vector<std::string> command_words(const Event &event)
{
    std::vector<std::string> words = event.words();
    words.erase(words.begin());
    return words;
}

TEST(Restart, RunsTheRecoveryInOrderEachCommandFinishedBeforeTheNext)
{
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(sim->command("post 1\\n").ok);
    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout);
    ASSERT_TRUE(served);
    const std::optional<Event> again = next_read(*sim, served->index);
    ASSERT_TRUE(again) << "the watcher did not read again after the recovery";
    const size_t from = served->index;
    const size_t to = again->index;

    // The record and its trace come first, then the stop trace.
    const size_t record = index_of(*sim, "kmsg", {}, from);
    size_t resart = SIZE_MAX;
    size_t stop = SIZE_MAX;
    for (const Event &event : sim->events_of("stderr")) {
        if (event.index < from)
            continue;
        if (resart == SIZE_MAX && event.text().find(" resart: 1") != std::string::npos)
            resart = event.index;
        if (stop == SIZE_MAX && event.text().find(" stop atfwd && ") != std::string::npos)
            stop = event.index;
    }
    EXPECT_LT(record, resart);
    EXPECT_LT(resart, stop);

    // Each command starts only once the one before it has ended.
    const std::vector<std::vector<std::string>> expected = {
        {"killall", "atfwd-daemon"},
        {"killall", "tavirel_daemon"},
        {"killall", "tw_remotefs_service"},
        {"tavirel-voice-server.init", "restart"}};
    const std::vector<Event> starts = events_between(*sim, "cmd-start", from, to);
    const std::vector<Event> ends = events_between(*sim, "cmd-end", from, to);
    ASSERT_EQ(starts.size(), expected.size());
    ASSERT_EQ(ends.size(), expected.size());
    size_t previous_end = stop;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(command_words(starts[i]), expected[i]);
        EXPECT_LT(previous_end, starts[i].index) << expected[i][1] << " started early";
        EXPECT_LT(starts[i].index, ends[i].index);
        EXPECT_EQ(command_words(ends[i]), (std::vector<std::string>{expected[i][0], "exit", "0"}));
        previous_end = ends[i].index;
    }

    // Each stand-in service was ended by its own killall (which does not wait for the end, so
    // the end may show after the killall's); the voice server came back.
    for (size_t i = 0; i < 3; ++i) {
        const std::optional<Event> ended = sim->wait_for(
            "service-end", [&](const Event &e) { return e.words()[0] == recovery_services[i]; },
            step_timeout, from);
        ASSERT_TRUE(ended) << recovery_services[i] << " still running";
        EXPECT_LT(starts[i].index, ended->index) << recovery_services[i];
        EXPECT_NE(ended->payload.find("signal TERM"), std::string::npos) << ended->payload;
    }
    const size_t voice = index_of(*sim, "voice-start", {}, from);
    EXPECT_LT(starts[3].index, voice);
    EXPECT_LT(voice, ends[3].index);
}

TEST(Restart, SecondRestartReplacesTheVoiceServer)
{
    START_SIM(sim);
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_TRUE(sim->command("restart-services", step_timeout).ok);
        const size_t mark = sim->mark();
        ASSERT_TRUE(sim->command("post 1\\n").ok);
        ASSERT_TRUE(sim->wait_for("voice-start", nullptr, step_timeout, mark));
        ASSERT_TRUE(next_read(*sim, mark));
    }
    const std::vector<Event> started = sim->events_of("voice-start");
    ASSERT_EQ(started.size(), 2u);
    // The end is reported when the simulator reaps it, which may come after the new start.
    const std::optional<Event> ended = sim->wait_for("voice-end", nullptr, step_timeout);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->payload, started[0].words()[0] + " signal TERM") << "not the first one";
    EXPECT_EQ(sim->events_of("voice-end").size(), 1u);
}

// A fault of the platform around the daemon, and how the daemon must carry on.
TEST(Faults, AttributeAbsentTracesThePathAndStaysIdle)
{
    START_SIM(sim, "--attr=absent");
    const std::string pattern =
        trace_pattern(watcher, " open read device /sys/class/remoteproc/remoteproc0/tavo_state "
                               "failed");
    ASSERT_TRUE(sim->wait_for(
        "stderr", [&](const Event &e) { return std::regex_match(e.text(), std::regex(pattern)); },
        step_timeout))
        << stderr_between(*sim, 0, SIZE_MAX);
    // Long enough to see an open retried once a second, twice or more.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(sim->events_of("read").empty());
    EXPECT_TRUE(sim->events_of("daemon-exit").empty()) << "the daemon exited";
    EXPECT_EQ(sim->events_of("stderr").size(), 2u) << stderr_between(*sim, 0, SIZE_MAX);
}

// Runs one restart and returns the index of the read that followed it.
size_t run_restart(SimClient &sim)
{
    const std::optional<Event> first = first_read(sim);
    EXPECT_TRUE(first);
    EXPECT_TRUE(sim.command("post 1\\n").ok);
    const std::optional<Event> served = sim.wait_for("read-served", nullptr, step_timeout);
    EXPECT_TRUE(served);
    const std::optional<Event> again = served ? next_read(sim, served->index) : std::nullopt;
    EXPECT_TRUE(again) << "the watcher did not read again";
    return again ? again->index : 0;
}

// The recovery commands that started, as their words.
std::vector<std::vector<std::string>> commands_run(const SimClient &sim)
{
    std::vector<std::vector<std::string>> commands;
    for (const Event &event : sim.events_of("cmd-start"))
        commands.push_back(command_words(event));
    return commands;
}

const std::vector<std::vector<std::string>> all_commands = {
    {"killall", "atfwd-daemon"},
    {"killall", "tavirel_daemon"},
    {"killall", "tw_remotefs_service"},
    {"tavirel-voice-server.init", "restart"}};

struct kmsg_fault {
    const char *name;
    const char *option;
    const char *refusal_event; // the open the device refused, if it is there to refuse
};

void PrintTo(const kmsg_fault &f, std::ostream *out)
{
    *out << f.name;
}

class KmsgFaults : public testing::TestWithParam<kmsg_fault> {};

TEST_P(KmsgFaults, DropTheRecordAndNothingElse)
{
    START_SIM(sim, GetParam().option);
    run_restart(*sim);
    EXPECT_TRUE(sim->events_of("kmsg").empty());
    EXPECT_EQ(commands_run(*sim), all_commands);
    EXPECT_EQ(sim->events_of("voice-start").size(), 1u);
    const std::string traced = stderr_between(*sim, 0, SIZE_MAX);
    EXPECT_NE(traced.find(" resart: 1\n"), std::string::npos) << traced;
    if (GetParam().refusal_event != nullptr) {
        EXPECT_FALSE(sim->events_of(GetParam().refusal_event).empty());
    }

    ASSERT_EQ(sim->finish(), 0);
    if (std::string(GetParam().option) == "--kmsg=missing") {
        const std::vector<Event> check = sim->events_of("kmsg-check");
        ASSERT_EQ(check.size(), 1u);
        EXPECT_EQ(check[0].payload, "absent") << "something was created at /dev/kmsg";
    }
}

INSTANTIATE_TEST_SUITE_P(Device, KmsgFaults,
                         testing::Values(kmsg_fault{"Missing", "--kmsg=missing", nullptr},
                                         kmsg_fault{"Refusing", "--kmsg=refuse", "kmsg-refused"}),
                         [](const testing::TestParamInfo<kmsg_fault> &info) {
                             return std::string(info.param.name);
                         });

TEST(Faults, FailingSecondCommandDoesNotStopTheOthers)
{
    START_SIM(sim, "--no-service=tavirel_daemon");
    run_restart(*sim);
    EXPECT_EQ(commands_run(*sim), all_commands);
    const std::vector<Event> ends = sim->events_of("cmd-end");
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_EQ(command_words(ends[1]), (std::vector<std::string>{"killall", "exit", "1"}));
    // killall does not wait for the end it causes: wait for the last one before counting.
    EXPECT_TRUE(sim->wait_for(
        "service-end", [](const Event &e) { return e.words()[0] == "tw_remotefs_service"; },
        step_timeout));
    EXPECT_EQ(sim->events_of("service-end").size(), 2u);
    EXPECT_EQ(sim->events_of("voice-start").size(), 1u);
}

TEST(Faults, MissingKillallLeavesTheVoiceServerRestart)
{
    START_SIM(sim, "--no-killall");
    run_restart(*sim);
    EXPECT_EQ(commands_run(*sim), (std::vector<std::vector<std::string>>{all_commands[3]}));
    EXPECT_TRUE(sim->events_of("service-end").empty());
    EXPECT_EQ(sim->events_of("voice-start").size(), 1u);
    const std::string traced = stderr_between(*sim, 0, SIZE_MAX);
    size_t not_found = 0;
    for (size_t at = 0; (at = traced.find("killall: not found", at)) != std::string::npos; ++at)
        ++not_found;
    EXPECT_EQ(not_found, 3u) << traced;
}

TEST(Faults, RefusedThreadLeavesOneTraceAndAnIdleProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a pids cgroup needs root";
    // The emulator needs a thread of its own besides the daemon's; on the booted device init
    // shares the daemon's limited group.
    START_SIM(sim, emulated() || on_device ? "--threads-max=2" : "--threads-max=1");
    const std::string failed = trace_pattern(starter, " creat thread failed!!! ");
    ASSERT_TRUE(sim->wait_for(
        "stderr", [&](const Event &e) { return std::regex_match(e.text(), std::regex(failed)); },
        step_timeout))
        << stderr_between(*sim, 0, SIZE_MAX);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sim->events_of("stderr").size(), 1u) << stderr_between(*sim, 0, SIZE_MAX);
    EXPECT_TRUE(sim->events_of(on_device ? "read" : "attr-open").empty()) << "the watcher ran";
    EXPECT_TRUE(sim->events_of("daemon-exit").empty()) << "the daemon exited";

    ASSERT_TRUE(sim->command("signal TERM").ok);
    const std::optional<Event> exit = sim->wait_for("daemon-exit", nullptr, 2s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload, "signal TERM");
}

// Every line on standard error is a whole trace line, the continuation of a traced text that
// held a newline, or a whole line of a command's child: no line was cut into by another.
TEST(Sound, EveryStderrLineIsWhole)
{
    START_SIM(sim, "--no-service=tavirel_daemon");
    ASSERT_TRUE(first_read(*sim));
    for (const char *post : {"post 1\\n", "post 0\\n", "post -7", "post 1\\n"}) {
        ASSERT_TRUE(sim->command("restart-services", step_timeout).ok);
        const size_t mark = sim->mark();
        ASSERT_TRUE(sim->command(post).ok);
        const std::optional<Event> served =
            sim->wait_for("read-served", nullptr, step_timeout, mark);
        ASSERT_TRUE(served);
        ASSERT_TRUE(next_read(*sim, served->index));
    }
    const std::regex whole(
        "func: (tavirel_monitor_modem_reset_pthread|tavirel_monitor_modem_reset_process|"
        "tavrel_process_modem_reset), line: [0-9]+,  (creat thread success!!! |now to read |"
        "get  buffer = -?[0-9]*, read_size: [0-9]+|get  buffer = -?[0-9]+|resart: -?[0-9]+|"
        "stop atfwd && tavirel_daemon && tw_forward)|, read_size: [0-9]+|"
        "killall: tavirel_daemon: no process killed");
    const std::vector<Event> lines = sim->events_of("stderr");
    EXPECT_GT(lines.size(), 20u);
    for (const Event &line : lines)
        EXPECT_TRUE(std::regex_match(line.text(), whole)) << line.text();
}

// No descriptor of the daemon's reaches the commands or what they start.
TEST(Sound, CommandsInheritNoDescriptorOfTheDaemon)
{
    START_SIM(sim);
    run_restart(*sim);
    const std::vector<Event> reports = sim->events_of("fds");
    std::vector<std::string> seen;
    for (const Event &report : reports) {
        const std::vector<std::string> words = report.words();
        seen.push_back(words[0]);
        for (const std::string &fd : words)
            EXPECT_TRUE(fd.find("tavo_state") == std::string::npos &&
                        fd.find("kmsg") == std::string::npos)
                << words[0] << " holds " << fd;
    }
    for (const char *who : {"killall", "tavirel-voice-server.init", "tavirel-voice-server"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), who), seen.end()) << who << " not seen";
}

TEST(Signals, SigtermEndsTheDaemonBlockedInARead)
{
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->command("signal TERM").ok);
    const std::optional<Event> exit = sim->wait_for("daemon-exit", nullptr, 2s);
    ASSERT_TRUE(exit) << "still running 2 s after SIGTERM";
    EXPECT_EQ(exit->payload, "signal TERM");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    // The booted device learns of the end and of the interrupted read from different sources.
    EXPECT_TRUE(sim->wait_for("read-interrupted", nullptr, step_timeout));
}

// The events of a run with the pids, timestamps and read ids left out.
std::vector<std::string> transcript(const SimClient &sim)
{
    std::vector<std::string> lines;
    for (const Event &event : sim.events()) {
        if (event.kind == "stderr" || event.kind == "kmsg")
            lines.push_back(event.kind + " " + event.text());
        else if (event.kind == "cmd-start" || event.kind == "cmd-end")
            lines.push_back(event.kind + " " + testing::PrintToString(command_words(event)));
        else if (event.kind == "read-served")
            lines.push_back(event.kind + event.payload.substr(event.payload.find(' ')));
        else if (event.kind == "service-end")
            lines.push_back(event.kind + " " + event.words()[0]);
    }
    return lines;
}

TEST(Signals, ArgumentsAndEnvironmentChangeNothing)
{
    if (on_device)
        GTEST_SKIP() << "the booted device's init file starts the daemon: no caller's arguments";
    std::vector<std::vector<std::string>> transcripts;
    for (bool odd : {false, true}) {
        std::vector<std::string> options;
        if (odd) {
            options = {"--", "/usr/bin/env", "LANG=xx_XX.UTF-8", "MODEM_WATCHDOG=1", "TZ=UTC+5"};
            options.insert(options.end(), daemon_command.begin(), daemon_command.end());
            options.insert(options.end(), {"-d", "--config=/etc/modem.conf", "restart"});
        }
        auto sim = odd ? std::make_unique<SimClient>(device_path, options) : start_sim({});
        if (sim->skipped())
            GTEST_SKIP() << sim->skip_reason();
        ASSERT_TRUE(sim->ready()) << sim->sim_stderr();
        run_restart(*sim);
        ASSERT_TRUE(sim->command("signal TERM").ok);
        ASSERT_TRUE(sim->wait_for("daemon-exit", nullptr, step_timeout));
        std::vector<std::string> lines = transcript(*sim);
        // The starter's trace may come before, after or between the watcher's first lines.
        std::sort(lines.begin(), lines.end());
        transcripts.push_back(lines);
    }
    EXPECT_GT(transcripts[0].size(), 10u);
    EXPECT_EQ(transcripts[0], transcripts[1]);
}

// The real kernel log: one record, at the default level, with the exact text.
// On the booted device every record goes to its own kernel: read back what it keeps.
TEST(RealKernelLog, DeviceRecordIsReadBackWhole)
{
    if (!on_device)
        GTEST_SKIP() << "the booted device's own kernel log";
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(sim->command("post 0\\n").ok);
    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*sim, served->index));

    // dmesg -r shows each record as "<priority>[seconds] text".
    const auto [status, log] = device_run(*sim, "dmesg -r");
    ASSERT_EQ(status, 0) << log;
    std::vector<std::string> ours;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("ap will kill") != std::string::npos)
            ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << log;
    const std::string priority = "<" + std::to_string(8 + default_log_level(*sim)) + ">";
    EXPECT_EQ(ours[0].substr(0, priority.size()), priority) << ours[0];
    EXPECT_EQ(ours[0].substr(ours[0].find("] ") + 2) + "\n", kmsg_record(0));
}

TEST(RealKernelLog, RecordIsReadBackWhole)
{
    if (on_device)
        GTEST_SKIP() << "the simulator's run on the host's kernel log";
    if (geteuid() != 0)
        GTEST_SKIP() << "the real /dev/kmsg needs root";
    const int log = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (log < 0)
        GTEST_SKIP() << "cannot read /dev/kmsg";
    lseek(log, 0, SEEK_END);

    START_SIM(sim, "--kmsg=real");
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(sim->command("post 0\\n").ok);
    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*sim, served->index));

    int default_level = -1;
    std::ifstream("/proc/sys/kernel/printk") >> default_level >> default_level;
    const std::string text = kmsg_record(0);
    std::vector<std::string> ours;
    char record[8192];
    ssize_t size;
    while ((size = read(log, record, sizeof record)) > 0 || (size < 0 && errno == EPIPE)) {
        const std::string line(record, size > 0 ? static_cast<size_t>(size) : 0);
        if (line.find("[tavrel_process_modem_reset]") != std::string::npos ||
            line.find("ap will kill") != std::string::npos)
            ours.push_back(line);
    }
    close(log);
    ASSERT_EQ(ours.size(), 1u) << testing::PrintToString(ours);
    const size_t semicolon = ours[0].find(';');
    ASSERT_NE(semicolon, std::string::npos);
    // The prefix is "<facility * 8 + level>,<sequence>,...": user facility, default level.
    EXPECT_EQ(std::stoi(ours[0].substr(0, ours[0].find(','))), 8 + default_level) << ours[0];
    EXPECT_EQ(ours[0].substr(semicolon + 1), text);
}

// What only the booted device can show: a real kernel, a real init, a real kernel log.
#define DEVICE_ONLY(why)                                                                           \
    if (!on_device)                                                                                \
    GTEST_SKIP() << "needs the booted device: " << why

// Waits until the driver counts n readers blocked in the attribute: state, not a sleep.
bool readers_waiting(SimClient &sim, int n)
{
    const std::string expected = "waiting " + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + step_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sim.command("waiting").message == expected)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string daemon_pid(const SimClient &sim, size_t from = 0)
{
    const std::vector<Event> starts = events_between(sim, "daemon-start", from, SIZE_MAX);
    return starts.empty() ? "" : starts.back().words()[0];
}

TEST(Device, InitStartsTheDaemonBlockedInARead)
{
    DEVICE_ONLY("init starting the shipped binary at boot");
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(sim->wait_for("daemon-start", nullptr, step_timeout));
    const std::string pid = daemon_pid(*sim);
    const std::vector<std::string> start = sim->events_of("daemon-start")[0].words();
    ASSERT_GE(start.size(), 3u);
    EXPECT_EQ(start[2], "/usr/sbin/modem-watchdog");
    EXPECT_EQ(device_run(*sim, "grep PPid /proc/" + pid + "/status").second, "PPid:\t1\n");
    // Both start traces came out where the init file sends standard error: the console.
    const std::string traced = stderr_between(*sim, 0, SIZE_MAX);
    EXPECT_NE(traced.find(" creat thread success!!! "), std::string::npos) << traced;
    EXPECT_NE(traced.find(" now to read "), std::string::npos) << traced;
    EXPECT_TRUE(readers_waiting(*sim, 1));
}

// A signal that does not end the reader makes the kernel restart the read: no extra pass.
TEST(Device, StopContinueAndIgnoredSignalsLeaveTheReadWaiting)
{
    DEVICE_ONLY("a driver's interrupted read is restarted by the kernel; FUSE's cannot be");
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(readers_waiting(*sim, 1));
    const std::string pid = daemon_pid(*sim);
    const size_t mark = sim->mark();
    ASSERT_TRUE(sim->command("signal STOP").ok);
    const std::string state = "grep State /proc/" + pid + "/status";
    EXPECT_EQ(device_run(*sim, state).second, "State:\tT (stopped)\n");
    for (const char *signal : {"signal CONT", "signal WINCH", "signal URG"})
        ASSERT_TRUE(sim->command(signal).ok) << signal;
    ASSERT_TRUE(readers_waiting(*sim, 1));
    EXPECT_EQ(device_run(*sim, state).second, "State:\tS (sleeping)\n");
    EXPECT_EQ(stderr_between(*sim, mark, SIZE_MAX), "") << "a pass without a report";
    EXPECT_TRUE(events_between(*sim, "read-served", mark, SIZE_MAX).empty());

    ASSERT_TRUE(sim->command("post 0\\n").ok);
    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout, mark);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*sim, served->index));
    const std::string traced = stderr_between(*sim, mark, SIZE_MAX);
    EXPECT_NE(traced.find("get  buffer = 0\n, read_size: 2\n"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("read_size: -1"), std::string::npos) << traced;
    EXPECT_EQ(events_between(*sim, "kmsg", mark, SIZE_MAX).size(), 1u);
}

TEST(Device, InitStartsItAgainAfterSigkill)
{
    DEVICE_ONLY("the init file's respawn");
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    const std::string first_pid = daemon_pid(*sim);
    const size_t mark = sim->mark();
    ASSERT_TRUE(sim->command("signal KILL").ok);
    const std::optional<Event> exit = sim->wait_for("daemon-exit", nullptr, step_timeout, mark);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload, "signal KILL");
    const std::optional<Event> again = sim->wait_for("daemon-start", nullptr, step_timeout, mark);
    ASSERT_TRUE(again) << "init did not start it again";
    EXPECT_NE(again->words()[0], first_pid);
    ASSERT_TRUE(next_read(*sim, again->index));
    ASSERT_TRUE(readers_waiting(*sim, 1));

    // The new copy does the whole job.
    ASSERT_TRUE(sim->command("post 1\\n").ok);
    const std::optional<Event> served = sim->wait_for("read-served", nullptr, step_timeout, mark);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*sim, served->index));
    EXPECT_EQ(events_between(*sim, "cmd-start", mark, SIZE_MAX).size(), 4u);
}

// The kernel rate-limits each open descriptor of /dev/kmsg; one open per line escapes it.
TEST(Device, BurstOfFiftyReportsKeepsEveryRecord)
{
    DEVICE_ONLY("the real kernel log's rate limit");
    constexpr size_t burst = 50;
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    const size_t mark = sim->mark();
    for (size_t i = 0; i < burst; ++i)
        ASSERT_TRUE(sim->command("post 0\\n").ok);
    size_t from = mark;
    for (size_t i = 0; i < burst; ++i) {
        const std::optional<Event> served = sim->wait_for("read-served", nullptr, 30s, from);
        ASSERT_TRUE(served) << "report " << i;
        from = served->index + 1;
    }
    ASSERT_TRUE(next_read(*sim, from));
    EXPECT_EQ(events_between(*sim, "kmsg", mark, SIZE_MAX).size(), burst);
    const auto [status, log] = device_run(*sim, "dmesg -r");
    size_t records = 0;
    for (size_t at = 0; (at = log.find("ap will kill", at)) != std::string::npos; ++at)
        ++records;
    EXPECT_EQ(records, burst) << log;
    EXPECT_EQ(log.find("suppressed"), std::string::npos) << log;
}

// Not a fault to mend: with the driver gone every read fails at once, so the daemon passes
// without pause. This measures how fast, and that it keeps going. The driver is unbound from
// its device, which is what unloading does first: the agent's open events stream holds the
// module itself in place.
TEST(Device, DriverUnloadedUnderTheDaemonPassesWithoutPause)
{
    DEVICE_ONLY("unloading the platform driver");
    START_SIM(sim);
    ASSERT_TRUE(first_read(*sim));
    ASSERT_TRUE(readers_waiting(*sim, 1));
    const std::string pid = daemon_pid(*sim);
    // The daemon's CPU ticks (USER_HZ, 100 a second) inside the guest, and its kernel log
    // records as they reach us, over the same 2 s of the loop.
    const std::string ticks = "cut -d' ' -f14,15 /proc/" + pid + "/stat";
    ASSERT_EQ(device_run(*sim, "echo modem_rproc_standin > "
                               "/sys/bus/platform/drivers/modem_rproc_standin/unbind")
                  .first,
              0);
    std::this_thread::sleep_for(1s);
    const std::string before = device_run(*sim, ticks).second;
    const size_t mark = sim->mark();
    std::this_thread::sleep_for(2s);
    const size_t end = sim->mark();
    const std::string after = device_run(*sim, ticks).second;
    long user0 = 0, sys0 = 0, user1 = 0, sys1 = 0;
    std::istringstream(before) >> user0 >> sys0;
    std::istringstream(after) >> user1 >> sys1;
    const size_t records = events_between(*sim, "kmsg", mark, end).size();
    std::printf("driver unloaded: %zu kernel log records/s, daemon CPU %ld %% of one core\n",
                records / 2, (user1 + sys1 - user0 - sys0) / 2);
    EXPECT_GT(records, 2u);
    EXPECT_TRUE(sim->events_of("daemon-exit").empty()) << "the daemon exited";
    const std::string traced = stderr_between(*sim, 0, SIZE_MAX);
    EXPECT_NE(traced.find("get  buffer = , read_size: -1"), std::string::npos);
}

// The rc script on the booted device: started by rcS at boot, then driven as a person would.
TEST(InitFiles, RcScriptStartsStopsAndKeepsOneCopy)
{
    DEVICE_ONLY("BusyBox's start-stop-daemon and init");
    START_SIM(sim, "--init=rc");
    ASSERT_TRUE(first_read(*sim));
    const std::string rc = "/etc/init.d/S50modem-watchdog ";
    const std::string pidfile = "cat /var/run/modem-watchdog.pid";
    const std::string copies = "pidof modem-watchdog";
    const std::string booted = daemon_pid(*sim);
    EXPECT_EQ(device_run(*sim, pidfile).second, booted + "\n") << "not the daemon's own pid";
    EXPECT_EQ(device_run(*sim, rc + "status"),
              std::make_pair(0, "modem-watchdog is running (pid " + booted + ")\n"));

    size_t mark = sim->mark();
    EXPECT_EQ(device_run(*sim, rc + "start"),
              std::make_pair(0, std::string("Starting modem-watchdog: OK (already running)\n")));
    EXPECT_EQ(device_run(*sim, copies).second, booted + "\n");
    EXPECT_TRUE(events_between(*sim, "daemon-start", mark, SIZE_MAX).empty());

    mark = sim->mark();
    EXPECT_EQ(device_run(*sim, rc + "stop"),
              std::make_pair(0, std::string("Stopping modem-watchdog: OK\n")));
    const std::optional<Event> stopped = sim->wait_for("daemon-exit", nullptr, step_timeout, mark);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->payload, "signal TERM");
    EXPECT_EQ(device_run(*sim, copies).first, 1) << "a copy is left";
    EXPECT_NE(device_run(*sim, "test -e /var/run/modem-watchdog.pid").first, 0);
    EXPECT_EQ(device_run(*sim, rc + "status"),
              std::make_pair(3, std::string("modem-watchdog is not running\n")));

    for (const char *action : {"start", "restart"}) {
        SCOPED_TRACE(action);
        mark = sim->mark();
        EXPECT_EQ(device_run(*sim, rc + action).first, 0);
        const std::optional<Event> started =
            sim->wait_for("daemon-start", nullptr, step_timeout, mark);
        ASSERT_TRUE(started);
        const std::string pid = started->words()[0];
        EXPECT_EQ(device_run(*sim, pidfile).second, pid + "\n");
        EXPECT_EQ(device_run(*sim, copies).second, pid + "\n");
        // Its traces reach the console, where the script sends them.
        EXPECT_TRUE(sim->wait_for(
            "stderr",
            [](const Event &e) {
                return e.text().find(" creat thread success!!! ") != std::string::npos;
            },
            step_timeout, mark));
    }
    // The copy the script started does the whole job.
    ASSERT_TRUE(readers_waiting(*sim, 1));
    mark = sim->mark();
    ASSERT_TRUE(sim->command("post 1\\n").ok);
    ASSERT_TRUE(sim->wait_for("voice-start", nullptr, step_timeout, mark));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: e2e_test [gtest options] [--device=MODEM_DEVICE] DAEMON | "
                        "EMULATOR DAEMON\n");
        return 2;
    }
    int first = 1;
    const std::string device_flag = "--device=";
    if (argc > 2 && std::string(argv[1]).rfind(device_flag, 0) == 0) {
        device_path = argv[1] + device_flag.size();
        on_device = true;
        first = 2;
    }
    daemon_command.assign(argv + first, argv + argc);
    return RUN_ALL_TESTS();
}
