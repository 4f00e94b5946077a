// SPDX-License-Identifier: BSD-3-Clause
// Each command line's reply and what it asked of the device, on each device that does it.
#include "fake_backend.h"
#include "protocol/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace rig::protocol {
namespace {

// Feeds single command lines through reply_line to a fake device and checks both the reply text
// and the call the device recorded. A row runs on each device whose command table permits its
// verb, so one table covers commands that only one device carries out. The remaining tests replace
// or remove handlers to check how failures are escaped and how a backend is matched against the
// table.
struct CommandRow {
    const char *line;
    const char *reply; // "" when the device answers later
    const char *call;  // what the device was asked, "" for nothing
};

class Commands : public testing::TestWithParam<CommandRow> {};

// The devices whose table entry lets them carry out LINE (all of them for a line that does
// not parse).
std::vector<const DeviceTraits *> devices_doing(const char *line)
{
    Command command;
    std::string why;
    const bool parsed = parse_command(line, command, why);
    const std::vector<const DeviceTraits *> all = {&simulated_device(), &booted_device()};
    std::vector<const DeviceTraits *> doing;
    std::copy_if(all.begin(), all.end(), std::back_inserter(doing), [&](const DeviceTraits *t) {
        // The order of the test matters: command.spec is read only after a successful parse. A
        // line that fails to parse is kept for both devices, since its error should not depend on
        // the device.
        return !parsed || cannot_reason(command.spec->verb, t->id) == nullptr;
    });
    return doing;
}

TEST_P(Commands, ReplyAndCall)
{
    const CommandRow &row = GetParam();
    const std::vector<const DeviceTraits *> doing = devices_doing(row.line);
    // Without this, a row that no device carries out would skip the loop and pass with nothing
    // checked.
    ASSERT_FALSE(doing.empty()) << row.line;
    for (const DeviceTraits *traits : doing) {
        // Built anew for each device, so the calls recorded for one are not counted for the next.
        FakeDevice device;
        make_fake_backend(device, *traits);
        EXPECT_EQ(reply_line(row.line, *traits, device.backend), row.reply) << traits->device;
        // An empty string stands for "no call", which lets a rejected line and an accepted one
        // share the same comparison.
        const std::string call = device.calls.empty() ? "" : device.calls.front();
        EXPECT_EQ(call, row.call) << traits->device;
        // The comparison above looks at the first call alone; this bound catches a command carried
        // out twice.
        EXPECT_LE(device.calls.size(), 1U);
    }
}

// The rows keep just the c_str() pointers, so these strings sit at namespace scope and outlive the
// tests that read them. The payloads are 256 and 257 bytes, one on each side of the limit.
const std::string kPostLongest = "post " + std::string(kReportBytesMax, 'x');
const std::string kPostTooLong = "post " + std::string(kReportBytesMax + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Protocol, Commands,
    testing::Values(
        CommandRow{"post 1\\n", "ok post 2", "post data 2"},
        CommandRow{"post \\x00\\xff", "ok post 2", "post data 2"},
        CommandRow{"post 1\\q", "error post: unknown escape \\\\q", ""},
        CommandRow{"post 1\\", "error post: trailing backslash", ""},
        CommandRow{"post", "error unknown or malformed command: post", ""},
        // A report's size: what the stand-in driver holds, on both devices.
        CommandRow{"post ", "error post: 0 bytes: a report is 1 to 256 bytes (post-empty for none)",
                   ""},
        CommandRow{kPostLongest.c_str(), "ok post 256", "post data 256"},
        CommandRow{kPostTooLong.c_str(),
                   "error post: 257 bytes: a report is 1 to 256 bytes (post-empty for none)", ""},
        CommandRow{"post-error EIO", "ok post-error EIO", "post-error 5"},
        CommandRow{"post-error 19", "ok post-error ENODEV", "post-error 19"},
        CommandRow{"post-error 133", "ok post-error EHWPOISON", "post-error 133"},
        // Past the kernel's names; from 512 a FUSE reply would refuse it.
        CommandRow{"post-error 134",
                   "error post-error: errno 134 is above 133, the highest the kernel names", ""},
        CommandRow{"post-error 600",
                   "error post-error: errno 600 is above 133, the highest the kernel names", ""},
        CommandRow{"post-error 0", "error post-error: unknown errno name: 0", ""},
        CommandRow{"post-error EBOGUS", "error post-error: unknown errno name: EBOGUS", ""},
        CommandRow{"post-empty", "ok post-empty", "post-empty"},
        CommandRow{"post-empty now", "error unknown or malformed command: post-empty now", ""},
        CommandRow{"kmsg refuse", "ok kmsg refuse", "kmsg refuse"},
        CommandRow{"kmsg accept", "ok kmsg accept", "kmsg accept"},
        CommandRow{"kmsg refus", "error unknown or malformed command: kmsg refus", ""},
        CommandRow{"restart-services", "", "restart-services"},
        CommandRow{"signal TERM", "ok signal TERM", "signal 15"},
        CommandRow{"signal SIGKILL", "ok signal KILL", "signal 9"},
        CommandRow{"signal 10", "ok signal USR1", "signal 10"},
        CommandRow{"signal BOGUS", "error signal: unknown signal: BOGUS", ""},
        CommandRow{"ping", "ok ping", ""}, CommandRow{"ping\r", "ok ping", ""},
        CommandRow{"quit", "ok quit", "quit"}, CommandRow{"waiting", "ok waiting 0", "waiting"},
        CommandRow{"queued", "ok queued 0", "queued"},
        CommandRow{"run echo\\x20hi", "", "run echo hi"}, CommandRow{"crash", "ok crash", "crash"},
        CommandRow{"crash now", "error unknown or malformed command: crash now", ""},
        CommandRow{"", "error empty command", ""}, CommandRow{"\r", "error empty command", ""},
        CommandRow{"bogus\x01", "error unknown or malformed command: bogus\\x01", ""}));

TEST(Commands, FailureTextEscapedOnce)
{
    FakeDevice device;
    make_fake_backend(device, simulated_device());
    // Replaces the handler make_fake_backend installed, so it has to come after that call. The
    // message ends in a raw newline, which would break a line-based reply if it got through
    // unescaped.
    device.backend.handlers[Verb::Signal] = [](const Command &) {
        return Outcome::failed("kill 7: No such process\n");
    };
    // The expected text ends in one backslash and an n. Escaping a second time would double the
    // backslash.
    EXPECT_EQ(reply_line("signal TERM", simulated_device(), device.backend),
              "error signal: kill 7: No such process\\n");
}

// The backends' handlers against the table: a missing or a surplus handler is found at start,
// not when a caller first sends that command.
TEST(Commands, BackendMustFitTheTable)
{
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        FakeDevice fits;
        make_fake_backend(fits, *traits);
        EXPECT_EQ(backend_mismatch(fits.backend, *traits), "") << traits->device;

        FakeDevice missing;
        make_fake_backend(missing, *traits);
        missing.backend.handlers.erase(Verb::Signal);
        EXPECT_EQ(backend_mismatch(missing.backend, *traits),
                  traits->device + "'s backend does not fit the commands: signal (no handler)");
    }
    FakeDevice surplus;
    make_fake_backend(surplus, booted_device());
    EXPECT_EQ(backend_mismatch(surplus.backend, simulated_device()),
              "simulated device's backend does not fit the commands: kmsg (no handler) waiting "
              "(cannot do it) queued (cannot do it) run (cannot do it) crash (cannot do it)");
    FakeDevice uncounted;
    make_fake_backend(uncounted, booted_device());
    uncounted.backend.reports_queued = nullptr;
    EXPECT_EQ(backend_mismatch(uncounted.backend, booted_device()),
              "booted device's backend does not fit the commands: (no count of queued reports)");
}

} // namespace
} // namespace rig::protocol
