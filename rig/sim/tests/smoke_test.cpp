// SPDX-License-Identifier: BSD-3-Clause
// Smoke tests of modem-sim itself, with sim_test_reader standing in for the daemon.
#include "client/client.h"
#include "protocol/event_kinds.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace kind = rig::protocol::kind;
using rig::client::DeviceClient;
using rig::client::Event;
using rig::client::Timeout;
using Args = std::vector<std::string>;

std::unique_ptr<DeviceClient> start_sim(Args options, const Args &steps)
{
    options.push_back("--");
    options.push_back(SIM_TEST_READER_PATH);
    options.insert(options.end(), steps.begin(), steps.end());
    return std::make_unique<DeviceClient>(MODEM_SIM_PATH, options);
}

#define START_OR_SKIP(sim)                                                                         \
    do {                                                                                           \
        if ((sim)->skipped())                                                                      \
            GTEST_SKIP() << (sim)->skip_reason();                                                  \
        ASSERT_TRUE((sim)->ready()) << (sim)->device_stderr();                                     \
        ASSERT_TRUE((sim)->wait_for(kind::kDaemonStart));                                          \
    } while (0)

std::optional<Event> wait_stderr(DeviceClient &sim, const std::string &line, size_t from = 0,
                                 Timeout timeout = Timeout(5000))
{
    return sim.wait_for(
        kind::kStderr, [&line](const Event &ev) { return ev.text() == line; }, timeout, from);
}

// What FIELD takes from each event of KIND, in stream order.
template <class Field>
std::vector<std::string> fields_of(const DeviceClient &sim, const std::string &kind, Field field)
{
    const std::vector<Event> events = sim.events_of(kind);
    // Sized up front, since transform writes through out.begin() and adds no elements.
    std::vector<std::string> out(events.size());
    std::transform(events.begin(), events.end(), out.begin(), field);
    return out;
}

std::string payload_of(const Event &ev)
{
    // Still in the stream's escaped form: a newline shows as a backslash and an n, which is why
    // expected values are written "one\\n".
    return ev.payload;
}

bool alive(pid_t pid)
{
    // The first three fields are pid, command name and state. For a pid that is gone the file does
    // not open, every extraction fails and the result is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field;
    std::string comm;
    std::string state;
    // Zombies waiting for the host's init are dead already.
    return static_cast<bool>(stat >> pid_field >> comm >> state) && state != "Z";
}

// One read step and the report that answers it. The same result is expected twice, once as the
// simulator's event and once as the line the reader printed.
struct ReadCase {
    size_t size;
    std::string command;
    std::string served; // read-served payload after the id
    std::string trace;  // the reader's line
};

TEST(ModemSim, EachReadBlocksUntilAReportAndGetsExactlyThatReport)
{
    const std::vector<ReadCase> cases = {
        {10, "post 1\\n", "data 2 2 1\\n", "read 10 got 2 1\\n"},
        {4, "post 1234567890\\n", "data 4 11 1234", "read 4 got 4 1234"},
        // The cut-off rest of the last report must not reach this read.
        {10, "post 7\\n", "data 2 2 7\\n", "read 10 got 2 7\\n"},
        {10, "post \\x20 3\\x00", "data 4 4   3\\x00", "read 10 got 4 \\x20\\x203\\x00"},
        {10, "post-error EIO", "error EIO", "read 10 failed EIO"},
        {10, "post-error ENODEV", "error ENODEV", "read 10 failed ENODEV"},
        {10, "post-empty", "empty", "read 10 got 0 \"\""},
    };
    Args steps(cases.size());
    std::transform(cases.begin(), cases.end(), steps.begin(),
                   [](const ReadCase &c) { return "r" + std::to_string(c.size); });
    auto sim = start_sim({}, steps);
    START_OR_SKIP(sim);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReadCase &c = cases[i];
        SCOPED_TRACE(c.command);
        std::string id = std::to_string(i + 1);
        auto request =
            sim->wait_for(kind::kRead, [&id](const Event &ev) { return ev.words()[0] == id; });
        ASSERT_TRUE(request);
        EXPECT_EQ(request->words()[1], "0");
        EXPECT_EQ(request->words()[2], std::to_string(c.size));
        // Nothing posted yet: the reader must still be waiting.
        EXPECT_FALSE(wait_stderr(*sim, c.trace, request->index, Timeout(150)));
        size_t before = sim->mark();
        ASSERT_TRUE(sim->command(c.command).ok);
        auto served = sim->wait_for(kind::kReadServed, nullptr, Timeout(5000), before);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->payload, id + " " + c.served);
        EXPECT_TRUE(wait_stderr(*sim, c.trace, before));
    }
    EXPECT_TRUE(wait_stderr(*sim, "done"));
    EXPECT_EQ(sim->finish(), 0);
}

// One report read in several pieces. The vectors run in parallel, one entry per read, and must be
// equally long because the loop indexes them all by the length of sizes.
struct ContinuationCase {
    std::string report;              // posted, escaped
    std::vector<size_t> sizes;       // the first read at offset 0, then reads where the last ended
    std::vector<std::string> served; // read-served payloads after the id
    std::vector<std::string> traces; // the reader's lines
};

TEST(ModemSim, ReadsPastOffsetZeroGoOnFromTheLastReportThenEndOfFile)
{
    const std::vector<ContinuationCase> cases = {
        // A shell's read builtin takes one byte at a time.
        {"-12\\n",
         {1, 1, 1, 1, 1},
         {"data 1 4 -", "rest 1 1", "rest 1 2", "rest 1 \\n", "rest 0 "},
         {"read 1 got 1 -", "read 1 got 1 1", "read 1 got 1 2", "read 1 got 1 \\n",
          "read 1 got 0 \"\""}},
        // The next read at offset 0 waits for a new report; the rest comes from that one only.
        {"1234567890\\n",
         {4, 4, 10, 10},
         {"data 4 11 1234", "rest 4 5678", "rest 3 90\\n", "rest 0 "},
         {"read 4 got 4 1234", "read 4 got 4 5678", "read 10 got 3 90\\n", "read 10 got 0 \"\""}},
    };
    Args steps;
    for (const ContinuationCase &c : cases)
        for (size_t i = 0; i < c.sizes.size(); ++i)
            steps.push_back((i == 0 ? "r" : "c") + std::to_string(c.sizes[i]));
    auto sim = start_sim({}, steps);
    START_OR_SKIP(sim);
    size_t id = 0;
    for (const ContinuationCase &c : cases) {
        SCOPED_TRACE(c.report);
        const std::string first = std::to_string(id + 1);
        auto request = sim->wait_for(kind::kRead,
                                     [&first](const Event &ev) { return ev.words()[0] == first; });
        ASSERT_TRUE(request);
        EXPECT_EQ(request->words()[1], "0");
        EXPECT_FALSE(wait_stderr(*sim, c.traces[0], request->index, Timeout(150)));
        ASSERT_TRUE(sim->command("post " + c.report).ok);
        size_t from = request->index;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string read_id = std::to_string(++id);
            auto served = sim->wait_for(
                kind::kReadServed, [&read_id](const Event &ev) { return ev.words()[0] == read_id; },
                Timeout(5000), from);
            ASSERT_TRUE(served) << "read " << read_id;
            EXPECT_EQ(served->payload, read_id + " " + c.served[i]);
            auto trace = wait_stderr(*sim, c.traces[i], from);
            ASSERT_TRUE(trace) << c.traces[i];
            from = trace->index;
        }
    }
    EXPECT_TRUE(wait_stderr(*sim, "done"));
}

TEST(ModemSim, ReportsPostedBeforeAnyReadAreServedInOrder)
{
    auto sim = start_sim({}, {"x/bin/sleep 0.3", "r10", "r10", "r10"});
    START_OR_SKIP(sim);
    ASSERT_TRUE(sim->post("a\n").ok);
    ASSERT_TRUE(sim->command("post-error EAGAIN").ok);
    ASSERT_TRUE(sim->post("c\n").ok);
    EXPECT_TRUE(sim->events_of(kind::kRead).empty()) << "the reader was meant to be asleep";
    ASSERT_TRUE(wait_stderr(*sim, "done"));
    std::vector<std::string> traces;
    for (const Event &ev : sim->events_of(kind::kStderr))
        if (ev.text().rfind("read ", 0) == 0)
            traces.push_back(ev.text());
    EXPECT_EQ(traces, (std::vector<std::string>{"read 10 got 2 a\\n", "read 10 failed EAGAIN",
                                                "read 10 got 2 c\\n"}));
}

TEST(ModemSim, SignalEndsAReaderBlockedInTheAttributePromptly)
{
    for (const char *sig : {"TERM", "KILL", "INT"}) {
        SCOPED_TRACE(sig);
        auto sim = start_sim({}, {"r10"});
        START_OR_SKIP(sim);
        auto request = sim->wait_for(kind::kRead);
        ASSERT_TRUE(request);
        auto sent_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(sim->command(std::string("signal ") + sig).ok);
        auto interrupted = sim->wait_for(kind::kReadInterrupted, nullptr, Timeout(2000));
        ASSERT_TRUE(interrupted);
        EXPECT_EQ(interrupted->payload, request->words()[0]);
        auto exit = sim->wait_for(kind::kDaemonExit, nullptr, Timeout(2000));
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->payload, std::string("signal ") + sig);
        EXPECT_LT(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(1000));
    }
}

// An empty open_event means that no event is looked for, as when the file does not exist and the
// open never reaches the simulator's server.
struct KmsgCase {
    std::string option;
    std::vector<std::string> records;
    std::string trace;
    std::string open_event;
};

TEST(ModemSim, KmsgKeepsEveryWriteAsOneRecordOrFailsAsConfigured)
{
    const std::vector<KmsgCase> cases = {
        {"--kmsg=fuse", {"one\\n", "two", "three\\n"}, "kmsg written", kind::kKmsgOpen},
        {"--kmsg=refuse", {}, "kmsg open failed EACCES", kind::kKmsgRefused},
        {"--kmsg=missing", {}, "kmsg open failed ENOENT", ""},
    };
    for (const KmsgCase &c : cases) {
        SCOPED_TRACE(c.option);
        auto sim = start_sim({c.option}, {"wone\\n", "wtwo|three\\n"});
        START_OR_SKIP(sim);
        ASSERT_TRUE(wait_stderr(*sim, "done"));
        EXPECT_EQ(fields_of(*sim, kind::kKmsg, payload_of), c.records);
        EXPECT_EQ(sim->events_of(kind::kStderr)[0].text(), c.trace);
        if (!c.open_event.empty()) {
            auto opened = sim->wait_for(c.open_event, nullptr, Timeout(0));
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->words()[1], "wronly");
        }
        EXPECT_EQ(sim->finish(), 0);
        if (c.option == "--kmsg=missing") {
            auto check = sim->wait_for(kind::kKmsgCheck, nullptr, Timeout(0));
            ASSERT_TRUE(check);
            EXPECT_EQ(check->payload, "absent");
        }
    }
}

// The level /dev/kmsg gives a record that names none.
unsigned default_level()
{
    std::ifstream printk("/proc/sys/kernel/printk");
    unsigned console = 0;
    // The value kept when the file cannot be opened, as extraction from a failed stream leaves it
    // alone.
    unsigned level = 4;
    printk >> console >> level;
    return level;
}

TEST(ModemSim, KmsgTakesTheRecordsLevelFromALeadingNumberInAngleBrackets)
{
    const unsigned user = 8 + default_level();
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"no prefix\\n", user},
        {"<3>error\\n", 11},
        {"<14>info\\n", 14},
        {"<165>local4 notice\\n", 165},
        // The kernel's own facility is not for user space: the record becomes the user's.
        {"<0>emergency\\n", 8},
        {"<11", user},
        {"<x>not a level\\n", user},
        {" <3>not at the start\\n", user},
        // No digits before the bracket read as 0, as the kernel's number parser leaves them.
        {"<>empty\\n", 8},
    };
    std::string pieces;
    for (const auto &[text, priority] : cases)
        pieces += (pieces.empty() ? "" : "|") + text;
    auto sim = start_sim({}, {"w" + pieces});
    START_OR_SKIP(sim);
    ASSERT_TRUE(wait_stderr(*sim, "done"));
    EXPECT_EQ(sim->events_of(kind::kStderr)[0].text(), "kmsg written");
    const std::vector<Event> events = sim->events();
    std::vector<std::pair<std::string, unsigned>> got;
    for (size_t i = 1; i < events.size(); ++i)
        if (events[i].kind == kind::kKmsg && events[i - 1].kind == kind::kKmsgLevel)
            got.emplace_back(events[i].payload, std::stoul(events[i - 1].payload));
    EXPECT_EQ(got, cases);
    EXPECT_EQ(sim->events_of(kind::kKmsg).size(), cases.size()) << "a record without its level";
}

TEST(ModemSim, KmsgRefusesAWriteLongerThanOneRecord)
{
    const std::vector<std::pair<size_t, bool>> cases = {
        {991, true}, {992, true}, {993, false}, {4096, false}};
    std::string pieces;
    for (const auto &[size, accepted] : cases)
        pieces += (pieces.empty() ? "" : "|") + std::string(size, 'k');
    auto sim = start_sim({}, {"w" + pieces});
    START_OR_SKIP(sim);
    ASSERT_TRUE(wait_stderr(*sim, "done"));
    const std::vector<std::string> accepted = fields_of(
        *sim, kind::kKmsg, [](const Event &ev) { return std::to_string(ev.payload.size()); });
    const std::vector<std::string> rejected = fields_of(*sim, kind::kKmsgRejected, payload_of);
    const std::vector<std::string> traces =
        fields_of(*sim, kind::kStderr, [](const Event &ev) { return ev.text(); });
    std::vector<std::string> want_accepted;
    std::vector<std::string> want_rejected;
    std::vector<std::string> want_traces;
    for (const auto &[size, ok] : cases) {
        (ok ? want_accepted : want_rejected)
            .push_back(std::to_string(size) + (ok ? "" : " EINVAL"));
        if (!ok)
            want_traces.push_back("kmsg write failed EINVAL");
    }
    want_traces.insert(want_traces.end(), {"kmsg written", "done"});
    EXPECT_EQ(accepted, want_accepted);
    EXPECT_EQ(rejected, want_rejected);
    EXPECT_EQ(traces, want_traces);
}

TEST(ModemSim, MalformedCommandsGetAClearErrorAndChangeNothing)
{
    auto sim = start_sim({}, {"r10"});
    START_OR_SKIP(sim);
    ASSERT_TRUE(sim->wait_for(kind::kRead));
    for (const char *line :
         {"", "bogus", "post", "post \\x", "post \\q", "post-error ENOPE", "post-error",
          "post-empty now", "kmsg maybe", "signal NOPE", "restart-services all", "quit now"}) {
        const rig::client::CommandResult result = sim->command(line, Timeout(2000));
        EXPECT_FALSE(result.ok) << '"' << line << "\" was taken";
        EXPECT_NE(result.message, "timeout") << '"' << line << "\" got no answer";
        EXPECT_FALSE(result.message.empty()) << '"' << line << "\" got an empty error";
    }
    EXPECT_TRUE(sim->command("ping").ok);
    EXPECT_TRUE(sim->events_of(kind::kReadServed).empty()) << "a malformed post was served";
    EXPECT_TRUE(sim->events_of(kind::kDaemonExit).empty())
        << "a malformed signal reached the reader";
}

TEST(ModemSim, KmsgCanBeRefusedAndAcceptedAtRuntime)
{
    // Attribute reads hold the reader between writes so each switch lands before its write.
    auto sim = start_sim({}, {"wa\\n", "r10", "wb\\n", "r10", "wc\\n"});
    START_OR_SKIP(sim);
    ASSERT_TRUE(sim->wait_for(kind::kRead));
    ASSERT_TRUE(sim->command("kmsg refuse").ok);
    ASSERT_TRUE(sim->post("1\n").ok);
    ASSERT_TRUE(wait_stderr(*sim, "kmsg open failed EACCES"));
    ASSERT_TRUE(sim->command("kmsg accept").ok);
    ASSERT_TRUE(sim->post("1\n").ok);
    ASSERT_TRUE(wait_stderr(*sim, "done"));
    EXPECT_EQ(fields_of(*sim, kind::kKmsg, payload_of), (std::vector<std::string>{"a\\n", "c\\n"}));
}

TEST(ModemSim, KillallFindsEachStandInServiceAndRestartBringsItBack)
{
    const std::vector<std::string> services = {"atfwd-daemon", "tavirel_daemon",
                                               "tw_remotefs_service"};
    Args steps = {"r10", "l"};
    std::transform(services.begin(), services.end(), std::back_inserter(steps),
                   [](const std::string &name) { return "xkillall " + name; });
    steps.push_back("x/etc/init.d/tavirel-voice-server.init restart");
    steps.push_back("x/etc/init.d/tavirel-voice-server.init restart");
    auto sim = start_sim({}, steps);
    START_OR_SKIP(sim);
    ASSERT_TRUE(sim->post("1\n").ok);
    ASSERT_TRUE(wait_stderr(*sim, "done"));
    for (const std::string &name : services) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(wait_stderr(*sim, "system killall " + name + " = 0"));
        auto end = sim->wait_for(kind::kServiceEnd,
                                 [&name](const Event &ev) { return ev.words()[0] == name; });
        ASSERT_TRUE(end);
        EXPECT_EQ(end->words()[2] + " " + end->words()[3], "signal TERM");
    }
    auto restarted = sim->command("restart-services");
    ASSERT_TRUE(restarted.ok);
    EXPECT_EQ(restarted.message,
              "restart-services atfwd-daemon tavirel_daemon tw_remotefs_service");
    EXPECT_EQ(sim->events_of(kind::kServiceStart).size(), 2 * services.size());

    auto voices = sim->events_of(kind::kVoiceStart);
    ASSERT_EQ(voices.size(), 2U);
    // The end is reported when the namespace init reaps it, which may come after the new start.
    auto first_end = sim->wait_for(kind::kVoiceEnd);
    ASSERT_TRUE(first_end);
    EXPECT_EQ(first_end->payload, voices[0].words()[0] + " signal TERM");

    // The reader leaked one tavo_state fd on purpose; every command must show it, and only it.
    const std::string attr = "/sys/class/remoteproc/remoteproc0/tavo_state";
    for (const Event &fds : sim->events_of(kind::kFds)) {
        std::string who = fds.words()[0];
        if (who == "killall" || who == "tavirel-voice-server.init") {
            const std::vector<std::string> words = fds.words();
            EXPECT_EQ(std::count_if(words.begin(), words.end(),
                                    [&attr](const std::string &word) {
                                        return word.find("=" + attr) != std::string::npos;
                                    }),
                      1)
                << fds.line;
        }
        EXPECT_EQ(fds.payload.find("kmsg"), std::string::npos) << fds.line;
    }
}

TEST(ModemSim, KillallFailsLikeBusyboxWithoutItsTarget)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--no-service=tavirel_daemon", "system killall tavirel_daemon = 1"},
        {"--no-killall", "system killall tavirel_daemon = 127"},
    };
    for (const auto &[option, trace] : cases) {
        SCOPED_TRACE(option);
        auto sim = start_sim({option}, {"xkillall tavirel_daemon"});
        START_OR_SKIP(sim);
        EXPECT_TRUE(wait_stderr(*sim, trace));
        EXPECT_TRUE(sim->events_of(kind::kServiceEnd).empty());
    }
}

TEST(ModemSim, OnlyBinShIsBusyboxsShellEveryOtherShellIsTheHostsOwn)
{
    // Where /bin/sh is a link to dash, BusyBox bound through the link would answer for dash too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no-such-command", "sh: no-such-command: not found"},
        {"/usr/bin/dash -c no-such-command", "/usr/bin/dash: 1: no-such-command: not found"},
    };
    for (const auto &[command, words] : cases) {
        SCOPED_TRACE(command);
        auto sim = start_sim({}, {"x" + command});
        START_OR_SKIP(sim);
        EXPECT_TRUE(wait_stderr(*sim, "system " + command + " = 127"));
        EXPECT_TRUE(wait_stderr(*sim, words));
    }
}

TEST(ModemSim, TeardownEndsEveryProcessEvenWhenTheSimulatorIsKilled)
{
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        auto sim = start_sim({}, {"r10"});
        START_OR_SKIP(sim);
        ASSERT_TRUE(sim->wait_for(kind::kRead));
        std::vector<pid_t> pids = {std::stoi(sim->events_of(kind::kDaemonStart)[0].words()[0])};
        const std::vector<Event> services = sim->events_of(kind::kServiceStart);
        std::transform(services.begin(), services.end(), std::back_inserter(pids),
                       [](const Event &ev) { return std::stoi(ev.words()[2]); });
        std::string rundir = sim->events_of(kind::kReady)[0].words()[1];
        ASSERT_EQ(kill(sim->pid(), sig), 0);
        EXPECT_EQ(sim->finish(), sig == SIGTERM ? 0 : 128 + SIGKILL);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (pid_t pid : pids) {
            // Once seen gone it is gone: a later look could find the number taken by another.
            bool seen_alive = alive(pid);
            while (seen_alive && std::chrono::steady_clock::now() < deadline) {
                usleep(10000);
                seen_alive = alive(pid);
            }
            EXPECT_FALSE(seen_alive) << "pid " << pid;
        }
        struct stat st;
        if (sig == SIGTERM) {
            EXPECT_NE(stat(rundir.c_str(), &st), 0) << rundir << " left behind";
        }
    }
}

} // namespace
