// SPDX-License-Identifier: BSD-3-Clause
// Each command line's reply and what it asked of the device, against a device that can do all.
#include "fake_backend.h"

#include <gtest/gtest.h>

namespace modem_sim {
namespace {

struct CommandRow {
    const char *line;
    const char *reply; // "" when the device answers later
    const char *call;  // what the device was asked, "" for nothing
};

class Commands : public testing::TestWithParam<CommandRow> {};

TEST_P(Commands, ReplyAndCall)
{
    const CommandRow &row = GetParam();
    DeviceTraits able;
    able.device = "test device";
    FakeDevice device;
    make_fake_backend(device);
    EXPECT_EQ(reply_line(row.line, able, device.backend), row.reply);
    const std::string call = device.calls.empty() ? "" : device.calls.front();
    EXPECT_EQ(call, row.call);
    EXPECT_LE(device.calls.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, Commands,
    testing::Values(
        CommandRow{"post 1\\n", "ok post 2", "post data 2 0"},
        CommandRow{"post \\x00\\xff", "ok post 2", "post data 2 0"},
        CommandRow{"post ", "ok post 0", "post data 0 0"},
        CommandRow{"post 1\\q", "error post: unknown escape \\\\q", ""},
        CommandRow{"post 1\\", "error post: trailing backslash", ""},
        CommandRow{"post", "error unknown or malformed command: post", ""},
        CommandRow{"post-error EIO", "ok post-error EIO", "post error 0 5"},
        CommandRow{"post-error 19", "ok post-error ENODEV", "post error 0 19"},
        CommandRow{"post-error EBOGUS", "error post-error: unknown errno name: EBOGUS", ""},
        CommandRow{"post-empty", "ok post-empty", "post empty 0 0"},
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
        CommandRow{"run echo\\x20hi", "", "run echo hi"}, CommandRow{"", "error empty command", ""},
        CommandRow{"\r", "error empty command", ""},
        CommandRow{"bogus\x01", "error unknown or malformed command: bogus\\x01", ""}));

TEST(Commands, FailureTextEscapedOnce)
{
    DeviceTraits able;
    FakeDevice device;
    make_fake_backend(device);
    device.backend.signal_daemon = [](int) { return Outcome::failed("kill 7: No such process\n"); };
    EXPECT_EQ(reply_line("signal TERM", able, device.backend),
              "error signal: kill 7: No such process\\n");
}

} // namespace
} // namespace modem_sim
