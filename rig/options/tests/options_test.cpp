// SPDX-License-Identifier: BSD-3-Clause
// The same options against both devices' declarations: each parses them the same, or with the
// difference PROTOCOL.md documents.
#include "options/options.h"
#include "protocol/devices.h"

#include <gtest/gtest.h>

#include <vector>

namespace rig::options {
namespace {

using protocol::booted_device;
using protocol::DeviceTraits;
using protocol::simulated_device;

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
    {{"--start-limit=0", "--", "d"},
     {kUsage, "--start-limit needs a number from 1 to 600: 0"},
     kAsSim},
    {{"--start-limit=601", "--", "d"},
     {kUsage, "--start-limit needs a number from 1 to 600: 601"},
     kAsSim},
    {{"--start-limit=1s", "--", "d"},
     {kUsage, "--start-limit needs a number from 1 to 600: 1s"},
     kAsSim},
    {{"--start-limit=600", "--", "d"}, kAccepted, kAsSim},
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
    // qemu's virt machine takes 1 to 8 CPUs; the simulated device runs on the host's.
    {{"--cpus=8", "--", "d"}, {kUsage, "unknown option: --cpus=8"}, kAccepted},
    {{"--cpus=9", "--", "d"},
     {kUsage, "unknown option: --cpus=9"},
     {kUsage, "--cpus: not one of its values: 9"}},
    {{"--cpus=0", "--", "d"},
     {kUsage, "unknown option: --cpus=0"},
     {kUsage, "--cpus: not one of its values: 0"}},
    {{"--bogus", "--", "d"}, {kUsage, "unknown option: --bogus"}, kAsSim},
    {{"--", "env", "X=1", "d"},
     kAccepted,
     {ParseStatus::CannotRun, "DAEMON with arguments: the booted device's init file starts the "
                              "daemon, with no arguments or environment of the caller's"}},
    {{"--interactive"},
     {kUsage, "no daemon COMMAND after --"},
     {kUsage, "no daemon DAEMON after --"}},
};

INSTANTIATE_TEST_SUITE_P(Options, BothDevicesTakeOptions, testing::ValuesIn(kOptionRows));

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
                          "--start-limit=5",
                          "--interactive",
                          "--",
                          "./d"};
    for (const DeviceTraits *traits : {&simulated_device(), &booted_device()}) {
        Options opts;
        ASSERT_EQ(parse_options(12, argv, *traits, opts).status, ParseStatus::Ok);
        EXPECT_FALSE(opts.attr_present);
        EXPECT_EQ(opts.kmsg, KmsgMode::Missing);
        EXPECT_FALSE(opts.killall);
        EXPECT_EQ(opts.no_service, (std::vector<std::string>{"tavirel_daemon", "atfwd-daemon"}));
        EXPECT_EQ(opts.threads_max, 2);
        EXPECT_EQ(opts.start_limit_s, 5);
        EXPECT_TRUE(opts.interactive);
        EXPECT_EQ(opts.command, std::vector<std::string>{"./d"});
    }
    Options device;
    const char *own[] = {"program", "--init=rc", "--cpus=4", "--", "./d"};
    ASSERT_EQ(parse_options(5, own, booted_device(), device).status, ParseStatus::Ok);
    EXPECT_EQ(device.own.at("--init"), "rc");
    EXPECT_EQ(device.own.at("--cpus"), "4");
    Options fallback;
    const char *plain[] = {"program", "--", "./d"};
    ASSERT_EQ(parse_options(3, plain, booted_device(), fallback).status, ParseStatus::Ok);
    EXPECT_EQ(fallback.own.at("--init"), "inittab");
    EXPECT_EQ(fallback.own.at("--cpus"), "1");
}

} // namespace
} // namespace rig::options
