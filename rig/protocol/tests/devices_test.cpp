// SPDX-License-Identifier: BSD-3-Clause
// The same commands, typed words and options against both devices' declarations: each answers
// the same, or with the difference PROTOCOL.md documents.
#include "fake_backend.h"
#include "protocol/command_queue.h"
#include "protocol/devices.h"
#include "protocol/options.h"
#include "protocol/typed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace rig::protocol {
namespace {

constexpr const char *kSame = "same";
constexpr const char *kNoKmsg = "error kmsg: not on the booted device: the daemon runs as root "
                                "there, and nothing refuses root the kernel's own /dev/kmsg";

struct Answer {
    const char *sim;
    const char *device; // kSame: as the simulator
};

std::string device_answer(const Answer &answer)
{
    return answer.device == kSame ? answer.sim : answer.device;
}

struct LineRow {
    const char *input;
    bool typed; // at the interactive prompt, else a command line
    Answer answer;
};

std::string answer_on(const DeviceTraits &traits, const LineRow &row)
{
    FakeDevice device;
    make_fake_backend(device, traits);
    const std::string line = row.typed ? typed_command(row.input) : row.input;
    return reply_line(line, traits, device.backend);
}

class BothDevicesAnswer : public testing::TestWithParam<LineRow> {};

TEST_P(BothDevicesAnswer, SameOrDocumented)
{
    const LineRow &row = GetParam();
    EXPECT_EQ(answer_on(simulated_device(), row), row.answer.sim) << "simulated device";
    EXPECT_EQ(answer_on(booted_device(), row), device_answer(row.answer)) << "booted device";
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, BothDevicesAnswer,
    testing::Values(
        // Each word the README offers at the prompt, typed.
        LineRow{"0", true, {"ok post 2", kSame}},
        LineRow{"error EIO", true, {"ok post-error EIO", kSame}},
        LineRow{"empty", true, {"ok post-empty", kSame}}, LineRow{"restart", true, {"", kSame}},
        LineRow{"kmsg refuse", true, {"ok kmsg refuse", kNoKmsg}},
        LineRow{"kmsg accept", true, {"ok kmsg accept", kNoKmsg}},
        LineRow{"quit", true, {"ok quit", kSame}},
        LineRow{"signal TERM", true, {"ok signal TERM", kSame}},
        LineRow{"run ls",
                true,
                {"error run: not on the simulated device: it has no driver of "
                 "its own and no shell inside",
                 ""}},
        // Each command.
        LineRow{"post 1\\n", false, {"ok post 2", kSame}},
        LineRow{"post-error ENODEV", false, {"ok post-error ENODEV", kSame}},
        LineRow{"post-empty", false, {"ok post-empty", kSame}},
        LineRow{"kmsg refuse", false, {"ok kmsg refuse", kNoKmsg}},
        LineRow{"kmsg bogus", false, {"error unknown or malformed command: kmsg bogus", kSame}},
        LineRow{"restart-services", false, {"", kSame}},
        LineRow{"signal KILL", false, {"ok signal KILL", kSame}},
        LineRow{"ping", false, {"ok ping", kSame}}, LineRow{"quit", false, {"ok quit", kSame}},
        LineRow{"waiting",
                false,
                {"error waiting: not on the simulated device: it has no driver of its own and "
                 "no shell inside",
                 "ok waiting 0"}},
        LineRow{"queued",
                false,
                {"error queued: not on the simulated device: it has no driver of its own and "
                 "no shell inside",
                 "ok queued 0"}},
        LineRow{"", false, {"error empty command", kSame}},
        LineRow{"nonsense", false, {"error unknown or malformed command: nonsense", kSame}}));

// What a device's parse gives: its status and its message.
struct Parsed {
    ParseStatus status;
    const char *message;
};

constexpr ParseStatus kOk = ParseStatus::Ok;
constexpr ParseStatus kUsage = ParseStatus::Usage;
constexpr Parsed kAccepted = {kOk, ""};
// The booted device's expectation where it parses as the simulator does.
constexpr Parsed kAsSim = {kOk, nullptr}; // a null message: as the simulator, status too

struct OptionRow {
    std::vector<const char *> args; // after the program's name
    Parsed sim;
    Parsed device;
};

class BothDevicesTakeOptions : public testing::TestWithParam<OptionRow> {};

Parsed parse_on(const DeviceTraits &traits, const OptionRow &row, std::string &message)
{
    std::vector<const char *> argv = {"program"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    Options opts;
    const ParseResult result =
        parse_options(static_cast<int>(argv.size()), argv.data(), traits, opts);
    message = result.message;
    return {result.status, message.c_str()};
}

TEST_P(BothDevicesTakeOptions, SameOrDocumented)
{
    const OptionRow &row = GetParam();
    const Parsed device_wants = row.device.message == nullptr ? row.sim : row.device;
    std::string sim_message;
    std::string device_message;
    const Parsed sim = parse_on(simulated_device(), row, sim_message);
    const Parsed device = parse_on(booted_device(), row, device_message);
    EXPECT_EQ(sim.status, row.sim.status);
    EXPECT_EQ(sim_message, row.sim.message);
    EXPECT_EQ(device.status, device_wants.status);
    EXPECT_EQ(device_message, device_wants.message);
}

const OptionRow kOptionRows[] = {
    {{"--", "d"}, kAccepted, kAsSim},
    {{"d"}, kAccepted, kAsSim},
    {{"--help", "--", "d"}, {ParseStatus::Help, ""}, kAsSim},
    {{"--kmsg=refuse", "--", "d"},
     kAccepted,
     {ParseStatus::CannotRun, "--kmsg=refuse: the daemon runs as root there, and nothing "
                              "refuses root the kernel's own /dev/kmsg"}},
    {{"--kmsg=bogus", "--", "d"}, {kUsage, "unknown option: --kmsg=bogus"}, kAsSim},
    {{"--no-service=bogus", "--", "d"}, {kUsage, "--no-service: no such service: bogus"}, kAsSim},
    {{"--no-service"}, {kUsage, "--no-service needs a NAME"}, kAsSim},
    // One range and one reading of the digits, as the guest reads its kernel command line.
    {{"--threads-max=2x", "--", "d"},
     {kUsage, "--threads-max needs a number from 1 to 99999: 2x"},
     kAsSim},
    {{"--threads-max=0", "--", "d"},
     {kUsage, "--threads-max needs a number from 1 to 99999: 0"},
     kAsSim},
    {{"--threads-max=+3", "--", "d"},
     {kUsage, "--threads-max needs a number from 1 to 99999: +3"},
     kAsSim},
    {{"--threads-max= 3", "--", "d"},
     {kUsage, "--threads-max needs a number from 1 to 99999:  3"},
     kAsSim},
    {{"--threads-max=100000", "--", "d"},
     {kUsage, "--threads-max needs a number from 1 to 99999: 100000"},
     kAsSim},
    {{"--threads-max=99999", "--", "d"}, kAccepted, kAsSim},
    // A usage error outranks what the device cannot do, in either order.
    {{"--kmsg=refuse", "--bogus", "--", "d"}, {kUsage, "unknown option: --bogus"}, kAsSim},
    {{"--bogus", "--kmsg=refuse", "--", "d"}, {kUsage, "unknown option: --bogus"}, kAsSim},
    {{"--kmsg=refuse", "--"},
     {kUsage, "no daemon COMMAND after --"},
     {kUsage, "no daemon DAEMON after --"}},
    {{"--init=rc", "--", "d"}, {kUsage, "unknown option: --init=rc"}, kAccepted},
    {{"--init=bogus", "--", "d"},
     {kUsage, "unknown option: --init=bogus"},
     {kUsage, "--init: not one of its values: bogus"}},
    {{"--bogus", "--", "d"}, {kUsage, "unknown option: --bogus"}, kAsSim},
    {{"--", "env", "X=1", "d"},
     kAccepted,
     {ParseStatus::CannotRun, "DAEMON with arguments: the booted device's init file starts the "
                              "daemon, with no arguments or environment of the caller's"}},
    {{"--interactive"},
     {kUsage, "no daemon COMMAND after --"},
     {kUsage, "no daemon DAEMON after --"}},
};

INSTANTIATE_TEST_SUITE_P(Protocol, BothDevicesTakeOptions, testing::ValuesIn(kOptionRows));

// The limits of a report, against a device's state: both devices have them, in one text.
struct LimitRow {
    const char *line;
    size_t queued;
    bool attr_present;
    Answer answer;
};

class BothDevicesLimit : public testing::TestWithParam<LimitRow> {};

TEST_P(BothDevicesLimit, SameOrDocumented)
{
    const LimitRow &row = GetParam();
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        FakeDevice device;
        make_fake_backend(device, *traits);
        device.queued = row.queued;
        device.backend.attr_present = row.attr_present;
        const std::string want =
            traits == &simulated_device() ? row.answer.sim : device_answer(row.answer);
        EXPECT_EQ(reply_line(row.line, *traits, device.backend), want) << traits->device;
        EXPECT_EQ(device.calls.empty(), want.rfind("error ", 0) == 0) << traits->device;
    }
}

constexpr const char *kQueueFull =
    "error post: 64 reports are queued already, as many as a device keeps";
constexpr const char *kNoAttr = "error %s: no tavo_state to post to (--attr=absent)";

std::string no_attr(const char *word)
{
    char text[128];
    std::snprintf(text, sizeof text, kNoAttr, word);
    return text;
}

const std::string kNoAttrPost = no_attr("post");
const std::string kNoAttrError = no_attr("post-error");
const std::string kNoAttrEmpty = no_attr("post-empty");

INSTANTIATE_TEST_SUITE_P(
    Protocol, BothDevicesLimit,
    testing::Values(LimitRow{"post 1", 63, true, {"ok post 1", kSame}},
                    LimitRow{"post 1", 64, true, {kQueueFull, kSame}},
                    LimitRow{"post-empty",
                             64,
                             true,
                             {"error post-empty: 64 reports are queued already, as many as a "
                              "device keeps",
                              kSame}},
                    LimitRow{"signal TERM", 0, false, {"ok signal TERM", kSame}},
                    LimitRow{"post 1", 0, false, {kNoAttrPost.c_str(), kSame}},
                    LimitRow{"post-error EIO", 0, false, {kNoAttrError.c_str(), kSame}},
                    LimitRow{"post-empty", 0, false, {kNoAttrEmpty.c_str(), kSame}}));

// Commands in one write, on either device: answered in the order they came, one answered
// later holding back the rest; nothing after quit; an over-long line dropped whole.
TEST(BothDevicesQueue, AnswersInOrder)
{
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        FakeDevice device;
        make_fake_backend(device, *traits);
        CommandQueue queue;
        std::vector<std::string> answers;
        const ReplyFn reply = [&answers](const OutEvent &e) { answers.push_back(event_text(e)); };
        const std::string input = "ping\nbogus\nrestart-services\nsignal TERM\nquit\nping\n";
        queue_input(queue, input.data(), input.size());
        run_commands(queue, *traits, device.backend, reply);
        EXPECT_EQ(answers, (std::vector<std::string>{"ok ping",
                                                     "error unknown or malformed command: bogus"}));
        EXPECT_FALSE(all_answered(queue));
        queue.waiting = false; // restart-services answered
        answers.clear();
        run_commands(queue, *traits, device.backend, reply);
        EXPECT_EQ(answers, (std::vector<std::string>{"ok signal TERM", "ok quit"}));
        EXPECT_TRUE(all_answered(queue));
    }
}

TEST(BothDevicesQueue, OverlongLineDroppedWhole)
{
    const std::string head(kLongestCommand - 5, 'x');
    const std::string tail = " ping";
    for (const size_t extra : {size_t{0}, size_t{6}, size_t{3U << 20}}) {
        CommandQueue queue;
        // "post xxx...", its tail in a later write: the tail is no command of its own.
        const std::string first = "post " + head;
        const std::string rest = std::string(extra, 'y') + tail + "\nping\n";
        queue_input(queue, first.data(), first.size());
        queue_input(queue, rest.data(), rest.size());
        FakeDevice device;
        make_fake_backend(device, simulated_device());
        std::vector<std::string> answers;
        run_commands(queue, simulated_device(), device.backend,
                     [&answers](const OutEvent &e) { answers.push_back(event_text(e)); });
        const std::vector<std::string> dropped = {"error command line longer than 1 MiB dropped",
                                                  "ok ping"};
        EXPECT_EQ(answers, dropped) << "extra " << extra;
    }
}

TEST(BothDevicesTakeOptions, ValuesReachTheOptions)
{
    const char *argv[] = {"program",
                          "--attr=absent",
                          "--kmsg=missing",
                          "--no-killall",
                          "--no-service",
                          "tavirel_daemon",
                          "--no-service=atfwd-daemon",
                          "--threads-max=2",
                          "--interactive",
                          "--",
                          "./d"};
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        Options opts;
        ASSERT_EQ(parse_options(11, argv, *traits, opts).status, ParseStatus::Ok);
        EXPECT_FALSE(opts.attr_present);
        EXPECT_EQ(opts.kmsg, KmsgMode::Missing);
        EXPECT_FALSE(opts.killall);
        EXPECT_EQ(opts.no_service, (std::vector<std::string>{"tavirel_daemon", "atfwd-daemon"}));
        EXPECT_EQ(opts.threads_max, 2);
        EXPECT_TRUE(opts.interactive);
        EXPECT_EQ(opts.command, std::vector<std::string>{"./d"});
    }
    Options device;
    const char *init[] = {"program", "--init=rc", "--", "./d"};
    ASSERT_EQ(parse_options(4, init, booted_device(), device).status, ParseStatus::Ok);
    EXPECT_EQ(device.own.at("--init"), "rc");
    Options fallback;
    const char *plain[] = {"program", "--", "./d"};
    ASSERT_EQ(parse_options(3, plain, booted_device(), fallback).status, ParseStatus::Ok);
    EXPECT_EQ(fallback.own.at("--init"), "inittab");
}

} // namespace
} // namespace rig::protocol
