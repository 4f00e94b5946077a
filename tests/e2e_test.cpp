// SPDX-License-Identifier: BSD-3-Clause
// The shipped daemon seen from outside, on the real binary (host build, or the aarch64 build under
// its emulator), on either device: the simulator, or the booted aarch64 system.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "common/services.h"
#include "daemon_patterns.h"
#include "e2e_support.h"
#include "protocol/event_kinds.h"

namespace {

namespace out = daemon_output;
namespace kind = rig::protocol::kind;
using namespace e2e;
using rig::client::DeviceClient;
using rig::client::Event;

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
    ASSERT_GE(words.size(), 3U);
    EXPECT_EQ(words[1], on_device ? "-" : "0") << "read at offset " << words[1];
    EXPECT_EQ(words[2], on_device ? "-" : "10") << "read of " << words[2] << " bytes";
}

// One pass, from the read that takes the report to the next read: the traces in order, one
// kernel log record, and the recovery commands exactly when the report is a restart.
void expect_clean_pass(DeviceClient &device, const report_case &c, size_t posted,
                       const Event &served, const Event &next)
{
    expect_whole_read(next);
    std::string expected =
        out::exact_trace(out::kWatcher, out::kGotBuffer + c.buffer + out::kReadSize +
                                            std::to_string(c.read_size) + "\n") +
        out::exact_trace(out::kRecovery, out::kResart + std::to_string(c.restart) + "\n");
    if (c.restart != 0)
        expected += out::exact_trace(out::kRecovery, std::string(out::kStopServices) + "\n");
    expected += out::exact_trace(out::kWatcher, std::string(out::kNowToRead) + "\n");
    const PassWindow pass = pass_window(device, posted, served, next);
    const std::string traced = stderr_between(device, pass.lines_from, pass.lines_to);
    EXPECT_TRUE(std::regex_match(traced, std::regex(expected))) << traced;

    const std::vector<Event> records =
        events_between(device, kind::kKmsg, pass.events_from, pass.events_to);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text(), out::kmsg_record(c.restart));
    // The user facility at the default level: the line carries no "<N>" of its own.
    const std::vector<Event> levels =
        events_between(device, kind::kKmsgLevel, pass.events_from, pass.events_to);
    ASSERT_EQ(levels.size(), 1U);
    EXPECT_EQ(levels[0].index + 1, records[0].index);
    EXPECT_EQ(levels[0].payload, std::to_string(8 + default_log_level(device)));

    const std::vector<Event> commands =
        events_between(device, kind::kCmdStart, pass.events_from, pass.events_to);
    EXPECT_EQ(commands.size(), c.restart != 0 ? 4U : 0U);
}

const report_case kReportCases[] = {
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
    return *std::find_if(std::begin(kReportCases), std::end(kReportCases),
                         [&](const report_case &c) { return c.name == name; });
}

class Reports : public testing::TestWithParam<report_case> {};

TEST_P(Reports, OnePassEndsInTheNextRead)
{
    const report_case &c = GetParam();
    START_DEVICE(device);
    const std::optional<Event> first = first_read(*device);
    ASSERT_TRUE(first) << device->device_stderr();
    expect_whole_read(*first);
    const size_t posted = device->mark();
    ASSERT_TRUE(device->command(c.post).ok);

    const std::optional<Event> served = device->wait_for(kind::kReadServed, nullptr, kStepTimeout);
    ASSERT_TRUE(served);
    const std::optional<Event> second = next_read(*device, served->index);
    ASSERT_TRUE(second) << "the watcher did not read again";
    expect_clean_pass(*device, c, posted, *served, *second);
}

INSTANTIATE_TEST_SUITE_P(StateText, Reports, testing::ValuesIn(kReportCases),
                         [](const testing::TestParamInfo<report_case> &info) {
                             return std::string(info.param.name);
                         });

// One daemon through a restart that fills the read, an empty read, a shorter text, a failed read
// and a shorter text again: nothing of an earlier pass shows in a later one, and no empty or failed
// read runs the recovery again.
TEST(Passes, EachStartsCleanWhateverCameBefore)
{
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device)) << device->device_stderr();
    for (const char *name : {"LongerThanARead", "EmptyRead", "NotANumber", "ReadError", "Zero"}) {
        SCOPED_TRACE(name);
        const report_case &c = report_named(name);
        const size_t mark = device->mark();
        ASSERT_TRUE(device->command(c.post).ok);
        const std::optional<Event> served =
            device->wait_for(kind::kReadServed, nullptr, kStepTimeout, mark);
        ASSERT_TRUE(served);
        const std::optional<Event> next = next_read(*device, served->index);
        ASSERT_TRUE(next) << "the watcher did not read again";
        expect_clean_pass(*device, c, mark, *served, *next);
    }
}

// The index of the first event of kind at or after from whose words start with prefix.
size_t index_of(const DeviceClient &device, const std::string &kind,
                const std::vector<std::string> &prefix, size_t from)
{
    for (const Event &event : device.events_of(kind)) {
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
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const size_t posted = device->mark();
    ASSERT_TRUE(device->command("post 1\\n").ok);
    const std::optional<Event> served = device->wait_for(kind::kReadServed, nullptr, kStepTimeout);
    ASSERT_TRUE(served);
    const std::optional<Event> again = next_read(*device, served->index);
    ASSERT_TRUE(again) << "the watcher did not read again after the recovery";
    const PassWindow pass = pass_window(*device, posted, *served, *again);
    const size_t from = pass.events_from;
    const size_t to = pass.events_to;

    // The read's trace, the record and its trace come first, then the stop trace.
    const std::vector<Event> records = events_between(*device, kind::kKmsg, from, to);
    ASSERT_FALSE(records.empty());
    const std::vector<Event> lines =
        events_between(*device, kind::kStderr, pass.lines_from, pass.lines_to);
    const auto line_with = [&](const std::string &text) {
        return std::find_if(lines.begin(), lines.end(), [&](const Event &event) {
            return event.text().find(text) != std::string::npos;
        });
    };
    const auto got = line_with(out::kGotBuffer);
    const auto resart = line_with(std::string(out::kResart) + "1");
    const auto stop_line = line_with(out::kStopServices);
    ASSERT_TRUE(got != lines.end() && resart != lines.end() && stop_line != lines.end());
    expect_shown_in_order({*got, records[0], *resart, *stop_line});
    const size_t stop = stop_line->index;

    // Each command starts only once the one before it has ended.
    const std::vector<std::vector<std::string>> expected = out::recovery_command_words();
    const std::vector<Event> starts = events_between(*device, kind::kCmdStart, from, to);
    const std::vector<Event> ends = events_between(*device, kind::kCmdEnd, from, to);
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
    const std::vector<std::string> services = out::killed_services();
    for (size_t i = 0; i < services.size(); ++i) {
        const std::optional<Event> ended = device->wait_for(
            kind::kServiceEnd, [&](const Event &e) { return e.words()[0] == services[i]; },
            kStepTimeout, from);
        ASSERT_TRUE(ended) << services[i] << " still running";
        expect_shown_in_order({starts[i], *ended});
        EXPECT_NE(ended->payload.find("signal TERM"), std::string::npos) << ended->payload;
    }
    const size_t voice = index_of(*device, kind::kVoiceStart, {}, from);
    EXPECT_LT(starts.back().index, voice);
    EXPECT_LT(voice, ends.back().index);
}

TEST(Restart, SecondRestartReplacesTheVoiceServer)
{
    START_DEVICE(device);
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_TRUE(device->command("restart-services", kStepTimeout).ok);
        const size_t mark = device->mark();
        ASSERT_TRUE(device->command("post 1\\n").ok);
        ASSERT_TRUE(device->wait_for(kind::kVoiceStart, nullptr, kStepTimeout, mark));
        ASSERT_TRUE(next_read(*device, mark));
    }
    const std::vector<Event> started = device->events_of(kind::kVoiceStart);
    ASSERT_EQ(started.size(), 2U);
    // The end is reported when the simulator reaps it, which may come after the new start.
    const std::optional<Event> ended = device->wait_for(kind::kVoiceEnd, nullptr, kStepTimeout);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->payload, started[0].words()[0] + " signal TERM") << "not the first one";
    EXPECT_EQ(device->events_of(kind::kVoiceEnd).size(), 1U);
}

// A fault of the platform around the daemon, and how the daemon must carry on.
TEST(Faults, AttributeAbsentTracesThePathAndStaysIdle)
{
    START_DEVICE(device, "--attr=absent");
    const std::regex pattern(out::exact_trace(
        out::kWatcher, out::kOpenFailed + std::string(out::kStateAttribute) + out::kOpenFailedEnd));
    ASSERT_TRUE(device->wait_for(
        kind::kStderr, [&](const Event &e) { return std::regex_match(e.text(), pattern); },
        kStepTimeout))
        << stderr_between(*device, 0, SIZE_MAX);
    // Long enough to see an open retried once a second, twice or more.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(device->events_of(kind::kRead).empty());
    EXPECT_TRUE(device->events_of(kind::kDaemonExit).empty()) << "the daemon exited";
    EXPECT_EQ(device->events_of(kind::kStderr).size(), 2U) << stderr_between(*device, 0, SIZE_MAX);
}

// Runs one restart and returns the index of the read that followed it.
size_t run_restart(DeviceClient &device)
{
    const std::optional<Event> first = first_read(device);
    EXPECT_TRUE(first);
    EXPECT_TRUE(device.command("post 1\\n").ok);
    const std::optional<Event> served = device.wait_for(kind::kReadServed, nullptr, kStepTimeout);
    EXPECT_TRUE(served);
    const std::optional<Event> again = served ? next_read(device, served->index) : std::nullopt;
    EXPECT_TRUE(again) << "the watcher did not read again";
    return again ? again->index : 0;
}

// The recovery commands that started, as their words.
std::vector<std::vector<std::string>> commands_run(const DeviceClient &device)
{
    const std::vector<Event> starts = device.events_of(kind::kCmdStart);
    std::vector<std::vector<std::string>> commands;
    std::transform(starts.begin(), starts.end(), std::back_inserter(commands), command_words);
    return commands;
}

const std::vector<std::vector<std::string>> kAllCommands = out::recovery_command_words();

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
    const kmsg_fault &fault = GetParam();
    START_DEVICE(device, fault.option);
    run_restart(*device);
    EXPECT_TRUE(device->events_of(kind::kKmsg).empty());
    EXPECT_EQ(commands_run(*device), kAllCommands);
    EXPECT_EQ(device->events_of(kind::kVoiceStart).size(), 1U);
    const std::string traced = stderr_between(*device, 0, SIZE_MAX);
    EXPECT_NE(traced.find(std::string(out::kResart) + "1\n"), std::string::npos) << traced;
    if (fault.refusal_event != nullptr) {
        EXPECT_FALSE(device->events_of(fault.refusal_event).empty());
    }

    ASSERT_EQ(device->finish(), 0);
    if (std::string(fault.option) == "--kmsg=missing") {
        const std::vector<Event> check = device->events_of(kind::kKmsgCheck);
        ASSERT_EQ(check.size(), 1U);
        EXPECT_EQ(check[0].payload, "absent") << "something was created at /dev/kmsg";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DevKmsg, KmsgFaults,
    testing::Values(kmsg_fault{"Missing", "--kmsg=missing", nullptr},
                    kmsg_fault{"Refusing", "--kmsg=refuse", kind::kKmsgRefused}),
    [](const testing::TestParamInfo<kmsg_fault> &info) { return std::string(info.param.name); });

TEST(Faults, FailingSecondCommandDoesNotStopTheOthers)
{
    START_DEVICE(device, "--no-service=" + out::killed_services()[1]);
    run_restart(*device);
    EXPECT_EQ(commands_run(*device), kAllCommands);
    const std::vector<Event> ends = device->events_of(kind::kCmdEnd);
    ASSERT_EQ(ends.size(), 4U);
    EXPECT_EQ(command_words(ends[1]), (std::vector<std::string>{out::kKillall, "exit", "1"}));
    // killall does not wait for the end it causes: wait for the last one before counting.
    EXPECT_TRUE(device->wait_for(
        kind::kServiceEnd,
        [](const Event &e) { return e.words()[0] == out::killed_services().back(); },
        kStepTimeout));
    EXPECT_EQ(device->events_of(kind::kServiceEnd).size(), 2U);
    EXPECT_EQ(device->events_of(kind::kVoiceStart).size(), 1U);
}

TEST(Faults, MissingKillallLeavesTheVoiceServerRestart)
{
    START_DEVICE(device, "--no-killall");
    run_restart(*device);
    EXPECT_EQ(commands_run(*device), (std::vector<std::vector<std::string>>{kAllCommands.back()}));
    EXPECT_TRUE(device->events_of(kind::kServiceEnd).empty());
    EXPECT_EQ(device->events_of(kind::kVoiceStart).size(), 1U);
    const std::string traced = stderr_between(*device, 0, SIZE_MAX);
    size_t not_found = 0;
    for (size_t at = 0; (at = traced.find(out::kKillallNotFound, at)) != std::string::npos; ++at)
        ++not_found;
    EXPECT_EQ(not_found, 3U) << traced;
}

TEST(Faults, RefusedThreadLeavesOneTraceAndAnIdleProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a pids cgroup needs root";
    // The agent sets the limit when it learns of the daemon's exec; beside it on another CPU the
    // daemon may have started its thread by then.
    if (on_device && !one_order())
        GTEST_SKIP() << "the limit is set after the daemon's exec, which another CPU may outrun";
    // The emulator needs a thread of its own besides the daemon's; on the booted device init
    // shares the daemon's limited group.
    START_DEVICE(device, emulated() || on_device ? "--threads-max=2" : "--threads-max=1");
    const std::regex failed(out::exact_trace(out::kStarter, out::kThreadFailed));
    ASSERT_TRUE(device->wait_for(
        kind::kStderr, [&](const Event &e) { return std::regex_match(e.text(), failed); },
        kStepTimeout))
        << stderr_between(*device, 0, SIZE_MAX);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(device->events_of(kind::kStderr).size(), 1U) << stderr_between(*device, 0, SIZE_MAX);
    EXPECT_TRUE(device->events_of(on_device ? kind::kRead : kind::kAttrOpen).empty())
        << "the watcher ran";
    EXPECT_TRUE(device->events_of(kind::kDaemonExit).empty()) << "the daemon exited";

    ASSERT_TRUE(device->command("signal TERM").ok);
    const std::optional<Event> exit = device->wait_for(kind::kDaemonExit, nullptr, 2s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload, "signal TERM");
}

// Every line on standard error is a whole trace line, the continuation of a traced text that
// held a newline, or a whole line of a command's child: no line was cut into by another.
TEST(Output, EveryStderrLineIsWhole)
{
    const std::string missing = out::killed_services()[1];
    START_DEVICE(device, "--no-service=" + missing);
    ASSERT_TRUE(first_read(*device));
    for (const char *post : {"post 1\\n", "post 0\\n", "post -7", "post 1\\n"}) {
        ASSERT_TRUE(device->command("restart-services", kStepTimeout).ok);
        const size_t mark = device->mark();
        ASSERT_TRUE(device->command(post).ok);
        const std::optional<Event> served =
            device->wait_for(kind::kReadServed, nullptr, kStepTimeout, mark);
        ASSERT_TRUE(served);
        ASSERT_TRUE(next_read(*device, served->index));
    }
    const std::string buffer = out::literal(out::kGotBuffer);
    const std::string size = out::literal(out::kReadSize) + "[0-9]+";
    const std::regex whole(
        out::trace_pattern(out::any_of({out::kStarter, out::kWatcher, out::kRecovery}),
                           out::any_of({out::kThreadStarted, out::kNowToRead, out::kStopServices}) +
                               "|" + buffer + "-?[0-9]*" + size + "|" + buffer + "-?[0-9]+|" +
                               out::literal(out::kResart) + "-?[0-9]+") +
        "|" + size + "|" + out::no_process_killed(out::literal(missing)));
    const std::vector<Event> lines = device->events_of(kind::kStderr);
    EXPECT_GT(lines.size(), 20U);
    for (const Event &line : lines)
        EXPECT_TRUE(std::regex_match(line.text(), whole)) << line.text();
}

// No descriptor of the daemon's reaches the commands or what they start.
TEST(Restart, CommandsInheritNoDescriptorOfTheDaemon)
{
    START_DEVICE(device);
    run_restart(*device);
    const std::vector<Event> reports = device->events_of(kind::kFds);
    std::vector<std::string> seen;
    for (const Event &report : reports) {
        const std::vector<std::string> words = report.words();
        seen.push_back(words[0]);
        for (const std::string &fd : words)
            EXPECT_TRUE(fd.find("tavo_state") == std::string::npos &&
                        fd.find("kmsg") == std::string::npos)
                << words[0] << " holds " << fd;
    }
    for (const std::string &who :
         {kAllCommands.front()[0], kAllCommands.back()[0], std::string("tavirel-voice-server")})
        EXPECT_NE(std::find(seen.begin(), seen.end(), who), seen.end()) << who << " not seen";
}

TEST(Signals, SigtermEndsTheDaemonBlockedInARead)
{
    constexpr auto kExitWithin = 1s;
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(device->command("signal TERM").ok);
    const std::optional<Event> exit = device->wait_for(kind::kDaemonExit, nullptr, 2s);
    ASSERT_TRUE(exit) << "still running 2 s after SIGTERM";
    EXPECT_EQ(exit->payload, "signal TERM");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kExitWithin);
    // The booted device learns of the end and of the interrupted read from different sources.
    EXPECT_TRUE(device->wait_for(kind::kReadInterrupted, nullptr, kStepTimeout));
}

// The events of a run with the pids, timestamps and read ids left out.
std::vector<std::string> transcript(const DeviceClient &device)
{
    std::vector<std::string> lines;
    for (const Event &event : device.events()) {
        if (event.kind == kind::kStderr || event.kind == kind::kKmsg)
            lines.push_back(event.kind + " " + event.text());
        else if (event.kind == kind::kCmdStart || event.kind == kind::kCmdEnd)
            lines.push_back(event.kind + " " + testing::PrintToString(command_words(event)));
        else if (event.kind == kind::kReadServed)
            lines.push_back(event.kind + event.payload.substr(event.payload.find(' ')));
        else if (event.kind == kind::kServiceEnd)
            lines.push_back(event.kind + " " + event.words()[0]);
    }
    return lines;
}

TEST(Invocation, ArgumentsAndEnvironmentChangeNothing)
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
        auto device = odd ? std::make_unique<DeviceClient>(device_path, options) : start_device({});
        if (device->skipped())
            GTEST_SKIP() << device->skip_reason();
        ASSERT_TRUE(device->ready()) << device->device_stderr();
        run_restart(*device);
        ASSERT_TRUE(device->command("signal TERM").ok);
        ASSERT_TRUE(device->wait_for(kind::kDaemonExit, nullptr, kStepTimeout));
        // A service the recovery's killall ended may be seen gone after the daemon's end.
        for (const char *name : rig::common::kServiceNames) {
            EXPECT_TRUE(device->wait_for(
                kind::kServiceEnd, [&](const Event &e) { return e.words()[0] == name; },
                kStepTimeout))
                << name;
        }
        std::vector<std::string> lines = transcript(*device);
        // The starter's trace may come before, after or between the watcher's first lines.
        std::sort(lines.begin(), lines.end());
        transcripts.push_back(lines);
    }
    EXPECT_GT(transcripts[0].size(), 10U);
    EXPECT_EQ(transcripts[0], transcripts[1]);
}

// The host's real kernel log, which the simulator can hand the daemon: one record, at the default
// level, with the exact text.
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

    START_DEVICE(device, "--kmsg=real");
    ASSERT_TRUE(first_read(*device));
    ASSERT_TRUE(device->command("post 0\\n").ok);
    const std::optional<Event> served = device->wait_for(kind::kReadServed, nullptr, kStepTimeout);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*device, served->index));

    int default_level = -1;
    std::ifstream("/proc/sys/kernel/printk") >> default_level >> default_level;
    const std::string text = out::kmsg_record(0);
    std::vector<std::string> ours;
    char record[8192];
    ssize_t size;
    while ((size = read(log, record, sizeof record)) > 0 || (size < 0 && errno == EPIPE)) {
        const std::string line(record, size > 0 ? static_cast<size_t>(size) : 0);
        if (line.find(std::string("[") + out::kRecovery + "]") != std::string::npos ||
            line.find("ap will kill") != std::string::npos)
            ours.push_back(line);
    }
    close(log);
    ASSERT_EQ(ours.size(), 1U) << testing::PrintToString(ours);
    const size_t semicolon = ours[0].find(';');
    ASSERT_NE(semicolon, std::string::npos);
    // The prefix is "<facility * 8 + level>,<sequence>,...": user facility, default level.
    EXPECT_EQ(std::stoi(ours[0].substr(0, ours[0].find(','))), 8 + default_level) << ours[0];
    EXPECT_EQ(ours[0].substr(semicolon + 1), text);
}

} // namespace
