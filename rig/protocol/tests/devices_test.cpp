// SPDX-License-Identifier: BSD-3-Clause
// The same commands and typed words against both devices' declarations: each answers the same,
// or with the difference PROTOCOL.md documents.
#include "fake_backend.h"
#include "protocol/command_queue.h"
#include "protocol/devices.h"
#include "protocol/typed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace rig::protocol {
namespace {

// Runs the same inputs against the simulated and the booted device's declarations and compares the
// outcomes with one table row per input. A row holds the simulator's expected outcome and either a
// marker for "the same" or the booted device's own text, so a difference has to be written down to
// pass. Typed words, command lines, options and report limits go through such rows; separate tests
// cover the command queue and the values options leave behind. Commands act on a fake backend made
// fresh for each run, which records the calls.
constexpr const char *kSame = "same";
constexpr const char *kNoKmsg = "error kmsg: not on the booted device: the daemon runs as root "
                                "there, and nothing refuses root the kernel's own /dev/kmsg";

struct Answer {
    const char *sim;
    const char *device; // kSame: as the simulator
};

// Compares addresses, not characters, so a row has to use kSame itself. A literal "same" in a row
// would count as an expected reply.
std::string device_answer(const Answer &answer)
{
    return answer.device == kSame ? answer.sim : answer.device;
}

// An empty expected answer means that reply_line has nothing to say yet, because the command is
// answered later, as restart-services is.
struct LineRow {
    const char *input;
    bool typed; // at the interactive prompt, else a command line
    Answer answer;
};

std::string answer_on(const DeviceTraits &traits, const LineRow &row)
{
    FakeDevice device;
    make_fake_backend(device, traits);
    // A typed word is first turned into a command line, then takes the same path as any other.
    // Typing 0 gives "ok post 2", so the posted report is one byte longer than what was typed.
    const std::string line = row.typed ? typed_command(row.input) : row.input;
    return reply_line(line, traits, device.backend);
}

class BothDevicesAnswer : public testing::TestWithParam<LineRow> {};

TEST_P(BothDevicesAnswer, SameOrDocumented)
{
    const LineRow &row = GetParam();
    // Both devices are checked even if the first fails, so one run shows whether a change broke
    // one device or both.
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

// The limits of a report, against a device's state: both devices have them, in one text.
struct LimitRow {
    // The queued count and attr_present are put into the fake device before the line is sent, so a
    // row describes a state and what one command does in it.
    const char *line;
    size_t queued;
    bool attr_present;
    Answer answer;
};

class BothDevicesLimit : public testing::TestWithParam<LimitRow> {};

TEST_P(BothDevicesLimit, SameOrDocumented)
{
    const LimitRow &row = GetParam();
    // Goes through both devices with the same state, so the simulator also gets a queued count,
    // which it is expected to ignore.
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        FakeDevice device;
        make_fake_backend(device, *traits);
        // Set after make_fake_backend, so that filling in the backend cannot overwrite the row's
        // state.
        device.queued = row.queued;
        device.backend.attr_present = row.attr_present;
        const std::string want =
            traits == &simulated_device() ? row.answer.sim : device_answer(row.answer);
        EXPECT_EQ(reply_line(row.line, *traits, device.backend), want) << traits->device;
        // Ties the calls to the reply: an expected text that starts with "error " must leave no
        // call, and any other must leave at least one. A refused report that still reached the
        // device would fail here even with the right words. rfind with position 0 looks for the
        // prefix at the start alone.
        EXPECT_EQ(device.calls.empty(), want.rfind("error ", 0) == 0) << traits->device;
    }
}

constexpr const char *kQueueFull =
    "error post: 64 reports are queued already, as many as a device keeps";
// A printf format whose %s takes the command word, so the three posting commands share one text.
constexpr const char *kNoAttr = "error %s: no tavo_state to post to (--attr=absent)";

std::string no_attr(const char *word)
{
    // The buffer is ample for the words passed here: the longest, post-error, gives a text of
    // under 70 characters. The return copies it into a string before the array goes out of scope.
    char text[128];
    std::snprintf(text, sizeof text, kNoAttr, word);
    return text;
}

// Kept at namespace scope because the rows below hold c_str() pointers into them.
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
        // Six commands arrive at once. The third is answered later, and the last follows quit, so
        // this one input covers both holding back and stopping.
        const std::string input = "ping\nbogus\nrestart-services\nsignal TERM\nquit\nping\n";
        queue_input(queue, input.data(), input.size());
        // Answers ping and bogus, starts restart-services and stops there with the queue marked as
        // waiting. Signal TERM and what follows stay queued.
        run_commands(queue, *traits, device.backend, reply);
        EXPECT_EQ(answers, (std::vector<std::string>{"ok ping",
                                                     "error unknown or malformed command: bogus"}));
        // A caller that took the queue as finished here would lose the late answer and the
        // commands behind it.
        EXPECT_FALSE(all_answered(queue));
        // Stands in for the late answer arriving. Clearing the flag does not run anything by
        // itself; the next run_commands call picks up at signal TERM.
        queue.waiting = false; // restart-services answered
        answers.clear();
        run_commands(queue, *traits, device.backend, reply);
        EXPECT_EQ(answers, (std::vector<std::string>{"ok signal TERM", "ok quit"}));
        // The ping after quit gets no answer, yet the queue counts as answered, so leftover input
        // doesn't keep a device from ending.
        EXPECT_TRUE(all_answered(queue));
    }
}

TEST(BothDevicesQueue, OverlongLineDroppedWhole)
{
    // Five less than the limit leaves room for "post ", so the first write is exactly
    // kLongestCommand bytes with no newline yet.
    const std::string head(kLongestCommand - 5, 'x');
    const std::string tail = " ping";
    // With 0 the line passes the limit by just the five bytes of " ping"; with 6 filler bytes come
    // before it; with 3U << 20, which is 3 MiB, the rest alone is far longer than the limit.
    for (const size_t extra : {size_t{0}, size_t{6}, size_t{3U << 20}}) {
        CommandQueue queue;
        // "post xxx...", its tail in a later write: the tail is no command of its own.
        const std::string first = "post " + head;
        const std::string rest = std::string(extra, 'y') + tail + "\nping\n";
        // Two separate writes, so the queue has to remember between calls that it is inside a line
        // that grew too long.
        queue_input(queue, first.data(), first.size());
        queue_input(queue, rest.data(), rest.size());
        FakeDevice device;
        make_fake_backend(device, simulated_device());
        std::vector<std::string> answers;
        run_commands(queue, simulated_device(), device.backend,
                     [&answers](const OutEvent &e) { answers.push_back(event_text(e)); });
        // One error for the whole line, then the ping on the next line. A second "ok ping" would
        // mean the tail had been taken as a command, and none at all that the dropping ran past
        // the newline.
        const std::vector<std::string> dropped = {"error command line longer than 1 MiB dropped",
                                                  "ok ping"};
        EXPECT_EQ(answers, dropped) << "extra " << extra;
    }
}

} // namespace
} // namespace rig::protocol
