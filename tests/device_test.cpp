// SPDX-License-Identifier: BSD-3-Clause
// The shipped daemon on the booted aarch64 device only: its kernel's log, its init starting and
// respawning the daemon (at a new address each time), signals to a read blocked in a driver, the
// driver going away, and the init files as a person drives them. Elsewhere each test skips.
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "daemon_patterns.h"
#include "e2e_support.h"
#include "protocol/event_kinds.h"

namespace {

namespace out = daemon_output;
namespace kind = rig::protocol::kind;
using namespace e2e;
using rig::client::DeviceClient;
using rig::client::Event;

// Waits until the driver counts n readers blocked in the attribute: state, not a sleep.
bool readers_waiting(DeviceClient &device, int n)
{
    const std::string expected = "waiting " + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (device.command("waiting").message == expected)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string daemon_pid(const DeviceClient &device, size_t from = 0)
{
    const std::vector<Event> starts = events_between(device, kind::kDaemonStart, from, SIZE_MAX);
    return starts.empty() ? "" : starts.back().words()[0];
}

// One record, at the default level, with the exact text, read back from the device's own kernel.
TEST(Device, KernelLogReadsBackTheWholeRecord)
{
    DEVICE_ONLY("the booted device's own kernel log");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    ASSERT_TRUE(device->command("post 0\\n").ok);
    const std::optional<Event> served = device->wait_for(kind::kReadServed, nullptr, kStepTimeout);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*device, served->index));

    // dmesg -r shows each record as "<priority>[seconds] text".
    const auto [status, log] = device_run(*device, "dmesg -r");
    ASSERT_EQ(status, 0) << log;
    std::vector<std::string> ours;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(out::kKmsgRecordPrefix) != std::string::npos)
            ours.push_back(line);
    ASSERT_EQ(ours.size(), 1U) << log;
    const std::string priority = "<" + std::to_string(8 + default_log_level(*device)) + ">";
    EXPECT_EQ(ours[0].substr(0, priority.size()), priority) << ours[0];
    EXPECT_EQ(ours[0].substr(ours[0].find("] ") + 2) + "\n", out::kmsg_record(0));
}

// A boot's last step, whole: init's first start of the daemon.
TEST(Device, InitStartsTheDaemonBlockedInARead)
{
    DEVICE_ONLY("init starting the shipped binary at boot");
    BOOT_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    ASSERT_TRUE(device->wait_for(kind::kDaemonStart, nullptr, kStepTimeout));
    const std::string pid = daemon_pid(*device);
    const std::vector<std::string> start = device->events_of(kind::kDaemonStart)[0].words();
    ASSERT_GE(start.size(), 3U);
    EXPECT_EQ(start[2], "/usr/sbin/modem-watchdog");
    EXPECT_EQ(device_run(*device, "grep PPid /proc/" + pid + "/status").second, "PPid:\t1\n");
    // Both start traces came out where the init file sends standard error: the console.
    const std::string traced = stderr_between(*device, 0, SIZE_MAX);
    EXPECT_NE(traced.find(out::kThreadStarted), std::string::npos) << traced;
    EXPECT_NE(traced.find(out::kNowToRead), std::string::npos) << traced;
    EXPECT_TRUE(readers_waiting(*device, 1));
}

// A signal that does not end the reader makes the kernel restart the read: no extra pass.
TEST(Device, StopContinueAndIgnoredSignalsLeaveTheReadWaiting)
{
    DEVICE_ONLY("a driver's interrupted read is restarted by the kernel; FUSE's cannot be");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    ASSERT_TRUE(readers_waiting(*device, 1));
    const std::string pid = daemon_pid(*device);
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("signal STOP").ok);
    const std::string state = "grep State /proc/" + pid + "/status";
    EXPECT_EQ(device_run(*device, state).second, "State:\tT (stopped)\n");
    for (const char *signal : {"signal CONT", "signal WINCH", "signal URG"})
        ASSERT_TRUE(device->command(signal).ok) << signal;
    ASSERT_TRUE(readers_waiting(*device, 1));
    EXPECT_EQ(device_run(*device, state).second, "State:\tS (sleeping)\n");
    EXPECT_EQ(stderr_between(*device, mark, SIZE_MAX), "") << "a pass without a report";
    EXPECT_TRUE(events_between(*device, kind::kReadServed, mark, SIZE_MAX).empty());

    ASSERT_TRUE(device->command("post 0\\n").ok);
    const std::optional<Event> served =
        device->wait_for(kind::kReadServed, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*device, served->index));
    const std::string traced = stderr_between(*device, mark, SIZE_MAX);
    EXPECT_NE(traced.find(std::string(out::kGotBuffer) + "0\n" + out::kReadSize + "2\n"),
              std::string::npos)
        << traced;
    EXPECT_EQ(traced.find(std::string(out::kReadSize) + "-1"), std::string::npos) << traced;
    EXPECT_EQ(events_between(*device, kind::kKmsg, mark, SIZE_MAX).size(), 1U);
}

TEST(Device, InitStartsItAgainAfterSigkill)
{
    DEVICE_ONLY("the init file's respawn");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const std::string first_pid = daemon_pid(*device);
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("signal KILL").ok);
    const std::optional<Event> exit =
        device->wait_for(kind::kDaemonExit, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload, "signal KILL");
    const std::optional<Event> again =
        device->wait_for(kind::kDaemonStart, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(again) << "init did not start it again";
    EXPECT_NE(again->words()[0], first_pid);
    ASSERT_TRUE(next_read_after(*device, *again, mark));
    ASSERT_TRUE(readers_waiting(*device, 1));

    // The new copy does the whole job.
    ASSERT_TRUE(device->command("post 1\\n").ok);
    const std::optional<Event> served =
        device->wait_for(kind::kReadServed, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(served);
    ASSERT_TRUE(next_read(*device, served->index));
    EXPECT_EQ(events_between(*device, kind::kCmdStart, mark, SIZE_MAX).size(), 4U);
}

// Where the kernel mapped the start of the binary into the process pid, or "" if it did not.
std::string load_address(DeviceClient &device, const std::string &pid)
{
    const auto [status, line] =
        device_run(device, "grep -m 1 ' /usr/sbin/modem-watchdog$' /proc/" + pid + "/maps");
    return status == 0 ? line.substr(0, line.find('-')) : "";
}

// A static PIE: each start by init loads it at an address of its own, as the kernel draws it.
// Booted: every start from a saved machine goes on from the one random state saved with it.
TEST(Device, EachStartLoadsTheBinaryAtANewAddress)
{
    DEVICE_ONLY("the booted kernel's address randomisation");
    BOOT_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const std::string first = load_address(*device, daemon_pid(*device));
    ASSERT_NE(first, "");
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("signal KILL").ok);
    const std::optional<Event> again =
        device->wait_for(kind::kDaemonStart, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(again) << "init did not start it again";
    ASSERT_TRUE(next_read_after(*device, *again, mark));
    const std::string second = load_address(*device, again->words()[0]);
    ASSERT_NE(second, "");
    EXPECT_NE(first, second) << "both starts loaded at " << first;
}

// The kernel rate-limits each open descriptor of /dev/kmsg; one open per line escapes it.
TEST(Device, BurstOfFiftyReportsKeepsEveryRecord)
{
    DEVICE_ONLY("the real kernel log's rate limit");
    constexpr size_t kBurst = 50;
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const size_t mark = device->mark();
    for (size_t i = 0; i < kBurst; ++i)
        ASSERT_TRUE(device->command("post 0\\n").ok);
    size_t from = mark;
    for (size_t i = 0; i < kBurst; ++i) {
        const std::optional<Event> served = device->wait_for(kind::kReadServed, nullptr, 30s, from);
        ASSERT_TRUE(served) << "report " << i;
        from = served->index + 1;
    }
    ASSERT_TRUE(next_read(*device, from));
    EXPECT_EQ(events_between(*device, kind::kKmsg, mark, SIZE_MAX).size(), kBurst);
    const auto [status, log] = device_run(*device, "dmesg -r");
    size_t records = 0;
    for (size_t at = 0; (at = log.find(out::kKmsgRecordPrefix, at)) != std::string::npos; ++at)
        ++records;
    EXPECT_EQ(records, kBurst) << log;
    EXPECT_EQ(log.find("suppressed"), std::string::npos) << log;
}

// Not a fault to mend: with the driver gone every read fails at once, so the daemon passes
// without pause. This measures how fast, and that it keeps going. The driver is unbound from
// its device, which is what unloading does first: the agent's open events stream holds the
// module itself in place.
TEST(Device, DriverUnloadedUnderTheDaemonPassesWithoutPause)
{
    DEVICE_ONLY("unloading the platform driver");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    ASSERT_TRUE(readers_waiting(*device, 1));
    const std::string pid = daemon_pid(*device);
    // The daemon's CPU ticks (USER_HZ, 100 a second) inside the guest, and its kernel log
    // records as they reach us, over the same 2 s of the loop.
    const std::string ticks = "cut -d' ' -f14,15 /proc/" + pid + "/stat";
    ASSERT_EQ(device_run(*device, "echo modem_rproc_standin > "
                                  "/sys/bus/platform/drivers/modem_rproc_standin/unbind")
                  .first,
              0);
    std::this_thread::sleep_for(1s);
    const std::string before = device_run(*device, ticks).second;
    const size_t mark = device->mark();
    std::this_thread::sleep_for(2s);
    const size_t end = device->mark();
    const std::string after = device_run(*device, ticks).second;
    long user0 = 0;
    long sys0 = 0;
    long user1 = 0;
    long sys1 = 0;
    std::istringstream(before) >> user0 >> sys0;
    std::istringstream(after) >> user1 >> sys1;
    const size_t records = events_between(*device, kind::kKmsg, mark, end).size();
    std::printf("driver unloaded: %zu kernel log records/s, daemon CPU %ld %% of one core\n",
                records / 2, (user1 + sys1 - user0 - sys0) / 2);
    EXPECT_GT(records, 2U);
    EXPECT_TRUE(device->events_of(kind::kDaemonExit).empty()) << "the daemon exited";
    const std::string traced = stderr_between(*device, 0, SIZE_MAX);
    EXPECT_NE(traced.find(std::string(out::kGotBuffer) + out::kReadSize + "-1"), std::string::npos);
}

// The rc script on the booted device: started by rcS at boot, then driven as a person would.
TEST(InitFiles, RcScriptStartsStopsAndKeepsOneCopy)
{
    DEVICE_ONLY("BusyBox's start-stop-daemon and init");
    BOOT_DEVICE(device, "--init=rc");
    ASSERT_TRUE(first_read(*device));
    const std::string rc = "/etc/init.d/S50modem-watchdog ";
    const std::string pidfile = "cat /var/run/modem-watchdog.pid";
    const std::string copies = "pidof modem-watchdog";
    const std::string booted = daemon_pid(*device);
    EXPECT_EQ(device_run(*device, pidfile).second, booted + "\n") << "not the daemon's own pid";
    EXPECT_EQ(device_run(*device, rc + "status"),
              std::make_pair(0, "modem-watchdog is running (pid " + booted + ")\n"));

    size_t mark = device->mark();
    EXPECT_EQ(device_run(*device, rc + "start"),
              std::make_pair(0, std::string("Starting modem-watchdog: OK (already running)\n")));
    EXPECT_EQ(device_run(*device, copies).second, booted + "\n");
    EXPECT_TRUE(events_between(*device, kind::kDaemonStart, mark, SIZE_MAX).empty());

    mark = device->mark();
    EXPECT_EQ(device_run(*device, rc + "stop"),
              std::make_pair(0, std::string("Stopping modem-watchdog: OK\n")));
    const std::optional<Event> stopped =
        device->wait_for(kind::kDaemonExit, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->payload, "signal TERM");
    EXPECT_EQ(device_run(*device, copies).first, 1) << "a copy is left";
    EXPECT_NE(device_run(*device, "test -e /var/run/modem-watchdog.pid").first, 0);
    EXPECT_EQ(device_run(*device, rc + "status"),
              std::make_pair(3, std::string("modem-watchdog is not running\n")));

    for (const char *action : {"start", "restart"}) {
        SCOPED_TRACE(action);
        mark = device->mark();
        EXPECT_EQ(device_run(*device, rc + action).first, 0);
        const std::optional<Event> started =
            device->wait_for(kind::kDaemonStart, nullptr, kStepTimeout, mark);
        ASSERT_TRUE(started);
        const std::string pid = started->words()[0];
        EXPECT_EQ(device_run(*device, pidfile).second, pid + "\n");
        EXPECT_EQ(device_run(*device, copies).second, pid + "\n");
        // Its traces reach the console, where the script sends them.
        EXPECT_TRUE(device->wait_for(
            kind::kStderr,
            [](const Event &e) { return e.text().find(out::kThreadStarted) != std::string::npos; },
            kStepTimeout, mark));
    }
    // The copy the script started does the whole job.
    ASSERT_TRUE(readers_waiting(*device, 1));
    mark = device->mark();
    ASSERT_TRUE(device->command("post 1\\n").ok);
    ASSERT_TRUE(device->wait_for(kind::kVoiceStart, nullptr, kStepTimeout, mark));
}

} // namespace
