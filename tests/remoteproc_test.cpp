// SPDX-License-Identifier: BSD-3-Clause
// A modem restart the way the kernel makes one, on the booted device only: a crash reported to
// the remoteproc core through its debugfs, the core's recovery, the stand-in driver's report once
// the processor runs again, and the shipped daemon's recovery after it. Elsewhere each test skips.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

const std::string kCore = "/sys/kernel/debug/remoteproc/remoteproc0/";
const std::string kState = "/sys/class/remoteproc/remoteproc0/state";
const std::string kStandin = "/sys/kernel/debug/modem_rproc_standin/";

const std::string kNowUp = "remoteproc0: remote processor modem is now up";
const std::string kStopped = "remoteproc0: stopped remote processor modem";

// The core says so where the crash is reported, once it has queued the recovery: on another CPU
// the worker's lines may come first.
const std::string kCrashDetected = "remoteproc0: crash detected in modem: type fatal error";

// The core's worker's lines for crash N, which the test holds the kernel to in this order: one
// worker prints them, each after the one before.
std::vector<std::string> core_recovery_lines(unsigned crash)
{
    return {"remoteproc0: handling crash #" + std::to_string(crash) + " in modem",
            "remoteproc0: recovering modem", kStopped,
            "remoteproc0: restart after crash " + std::to_string(crash) + " reported", kNowUp};
}

std::vector<std::string> kernel_log(DeviceClient &device)
{
    std::vector<std::string> lines;
    std::istringstream text(device_run(device, "dmesg").second);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Where each text is found in LOG, each after the one before, from FROM; the log's size for a
// text not found there.
std::vector<size_t> found_in_order(const std::vector<std::string> &log,
                                   const std::vector<std::string> &texts, size_t from = 0)
{
    std::vector<size_t> at;
    for (const std::string &text : texts) {
        while (from < log.size() && log[from].find(text) == std::string::npos)
            ++from;
        at.push_back(from);
        if (from < log.size())
            ++from;
    }
    return at;
}

size_t count_in(const std::vector<std::string> &log, const std::string &text)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string &l) {
        return l.find(text) != std::string::npos;
    }));
}

// The kernel log once it holds TEXT COUNT times, or as it is when the step's time is up. The
// core's worker goes on from the report it posts, on another CPU than the daemon's, so what
// the daemon did after the report says nothing of how far the worker has come.
std::vector<std::string> kernel_log_holding(DeviceClient &device, const std::string &text,
                                            size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    std::vector<std::string> log = kernel_log(device);
    while (count_in(log, text) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        log = kernel_log(device);
    }
    return log;
}

// Each of TEXTS found in LOG after the one before, from FROM; the log is shown when one is not.
void expect_in_order(const std::vector<std::string> &log, const std::vector<std::string> &texts,
                     size_t from = 0)
{
    const std::vector<size_t> at = found_in_order(log, texts, from);
    std::ostringstream shown;
    for (const std::string &line : log)
        shown << line << '\n';
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_LT(at[i], log.size()) << "not in order: " << texts[i] << "\n" << shown.str();
}

std::string read_text(DeviceClient &device, const std::string &path)
{
    return device_run(device, "cat " + path).second;
}

bool reads_within(DeviceClient &device, const std::string &path, const std::string &want)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(device, path) == want)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The reports the daemon was served from MARK on, each as its bytes.
std::vector<std::string> served_since(const DeviceClient &device, size_t mark)
{
    const std::vector<Event> events = events_between(device, kind::kReadServed, mark, SIZE_MAX);
    std::vector<std::string> served(events.size());
    std::transform(events.begin(), events.end(), served.begin(),
                   [](const Event &e) { return e.words().back(); });
    return served;
}

// Once per report: each killed service ended once, and the voice server started once, after
// MARK; the daemon then reads again.
void expect_one_recovery_since(DeviceClient &device, size_t mark)
{
    const std::optional<Event> voice =
        device.wait_for(kind::kVoiceStart, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(voice) << "the voice server was not restarted";
    // The read served was asked for before MARK.
    ASSERT_TRUE(next_read_after(device, *voice, mark));
    const std::vector<Event> ended = events_between(device, kind::kServiceEnd, mark, SIZE_MAX);
    std::vector<std::string> names(ended.size());
    std::transform(ended.begin(), ended.end(), names.begin(),
                   [](const Event &e) { return e.words()[0]; });
    EXPECT_EQ(names, out::killed_services());
    EXPECT_EQ(events_between(device, kind::kVoiceStart, mark, SIZE_MAX).size(), 1U);
    EXPECT_EQ(events_between(device, kind::kCmdStart, mark, SIZE_MAX).size(),
              out::kRecoveryCommandCount);
}

// Milliseconds from the crash command's answer to the first killall, as the host saw both.
double crash_to_killall_ms(const DeviceClient &device, size_t mark)
{
    const std::vector<Event> oks = events_between(device, kind::kOk, mark, SIZE_MAX);
    const std::vector<Event> cmds = events_between(device, kind::kCmdStart, mark, SIZE_MAX);
    if (oks.empty() || cmds.empty())
        return -1;
    return static_cast<double>(cmds.front().usec - oks.front().usec) / 1000.0;
}

TEST(Remoteproc, BootedProcessorRunsAndPostsNothing)
{
    DEVICE_ONLY("the kernel's remoteproc core");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    // The core boots the processor from a firmware request of its own, which nothing orders
    // with the daemon's start.
    const std::vector<std::string> log = kernel_log_holding(*device, kNowUp, 1);
    EXPECT_EQ(read_text(*device, kState), "running\n");
    EXPECT_EQ(count_in(log, kNowUp), 1U);
    EXPECT_EQ(count_in(log, "restart after crash"), 0U);
    EXPECT_EQ(device->command("queued").message, "queued 0");
}

// The whole road of one crash: the core's lines, the driver's report, then the daemon's record.
TEST(Remoteproc, CrashIsRecoveredThenReportedThenTheServicesRestarted)
{
    DEVICE_ONLY("the kernel's remoteproc core");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("crash").ok);
    expect_one_recovery_since(*device, mark);
    EXPECT_EQ(served_since(*device, mark), std::vector<std::string>{"1\n"});
    std::printf("crash to first killall: %.1f ms\n", crash_to_killall_ms(*device, mark));

    const std::vector<std::string> core = core_recovery_lines(1);
    const std::vector<std::string> log = kernel_log_holding(*device, kNowUp, 2);
    expect_in_order(log, core);
    EXPECT_EQ(count_in(log, kCrashDetected), 1U);
    // The report is posted after the stop, so the daemon's record follows it; the worker's last
    // two lines, printed after the post, may come before or after the record.
    const std::vector<size_t> at = found_in_order(log, core);
    const std::string record = out::kmsg_record(1).substr(0, out::kmsg_record(1).size() - 1);
    const size_t record_at = found_in_order(log, {record}, at[2] + 1)[0];
    ASSERT_LT(record_at, log.size()) << "no record after: " << kStopped;
    std::printf("the daemon's record came %s the core's \"is now up\"\n",
                record_at < at[4] ? "before" : "after");
    EXPECT_EQ(count_in(log, out::kKmsgRecordPrefix), 1U);
    EXPECT_EQ(read_text(*device, kState), "running\n");
}

TEST(Remoteproc, WithRecoveryDisabledNothingHappensUntilRecover)
{
    DEVICE_ONLY("the kernel's remoteproc core");
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    ASSERT_EQ(device_run(*device, "echo disabled > " + kCore + "recovery").first, 0);
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("crash").ok);
    ASSERT_TRUE(reads_within(*device, kState, "crashed\n"));
    // A second crash of a crashed processor is not handled again.
    ASSERT_TRUE(device->command("crash").ok);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_text(*device, kState), "crashed\n");
    EXPECT_EQ(device->command("queued").message, "queued 0");
    EXPECT_EQ(device->command("waiting").message, "waiting 1");
    EXPECT_TRUE(served_since(*device, mark).empty());
    EXPECT_TRUE(events_between(*device, kind::kCmdStart, mark, SIZE_MAX).empty());
    std::vector<std::string> log = kernel_log(*device);
    EXPECT_EQ(count_in(log, kCrashDetected), 2U);
    EXPECT_EQ(count_in(log, "remoteproc0: handling crash #1 in modem"), 1U);
    EXPECT_EQ(count_in(log, "remoteproc0: recovering modem"), 0U);

    const size_t recover = device->mark();
    ASSERT_EQ(device_run(*device, "echo recover > " + kCore + "recovery").first, 0);
    expect_one_recovery_since(*device, recover);
    EXPECT_EQ(served_since(*device, mark), std::vector<std::string>{"1\n"});
    log = kernel_log_holding(*device, kNowUp, 2);
    EXPECT_EQ(read_text(*device, kState), "running\n");
    // From "recovering": what only recover started.
    const std::vector<std::string> lines = core_recovery_lines(1);
    expect_in_order(log, std::vector<std::string>(lines.begin() + 1, lines.end()));
}

// Crashes one after the other, each recovered and reported with its number; then crashes while
// a recovery runs: the core recovers once more after it, for however many came meanwhile. The
// driver then unbinds cleanly from a processor that crashed five times.
TEST(Remoteproc, CrashesInARowAndDuringARecoveryThenAnUnbind)
{
    DEVICE_ONLY("the kernel's remoteproc core");
    constexpr unsigned kInARow = 3;
    START_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    std::vector<double> delays;
    for (unsigned crash = 1; crash <= kInARow; ++crash) {
        SCOPED_TRACE("crash " + std::to_string(crash));
        if (crash > 1) {
            ASSERT_TRUE(device->command("restart-services", kStepTimeout).ok);
        }
        const size_t mark = device->mark();
        ASSERT_TRUE(device->command("crash").ok);
        expect_one_recovery_since(*device, mark);
        EXPECT_EQ(served_since(*device, mark),
                  std::vector<std::string>{std::to_string(crash) + "\n"});
        // The core marks the processor running after the post, maybe after the daemon's pass.
        EXPECT_TRUE(reads_within(*device, kState, "running\n"));
        delays.push_back(crash_to_killall_ms(*device, mark));
    }
    for (const double ms : delays)
        std::printf("crash to first killall: %.1f ms\n", ms);

    ASSERT_TRUE(device->command("restart-services", kStepTimeout).ok);
    ASSERT_EQ(device_run(*device, "echo 1 > " + kStandin + "hold_start").first, 0);
    const size_t mark = device->mark();
    ASSERT_TRUE(device->command("crash").ok);
    ASSERT_TRUE(reads_within(*device, kStandin + "starting", "1\n"));
    ASSERT_TRUE(device->command("crash").ok);
    ASSERT_TRUE(device->command("crash").ok);
    EXPECT_TRUE(served_since(*device, mark).empty()) << "reported before the processor runs";
    ASSERT_EQ(device_run(*device, "echo 0 > " + kStandin + "hold_start").first, 0);
    const std::optional<Event> first =
        device->wait_for(kind::kVoiceStart, nullptr, kStepTimeout, mark);
    ASSERT_TRUE(first);
    ASSERT_TRUE(device->wait_for(kind::kVoiceStart, nullptr, kStepTimeout, first->index + 1));
    ASSERT_TRUE(reads_within(*device, kState, "running\n"));
    std::this_thread::sleep_for(1s);
    const std::vector<std::string> want = {std::to_string(kInARow + 1) + "\n",
                                           std::to_string(kInARow + 2) + "\n"};
    EXPECT_EQ(served_since(*device, mark), want);
    std::vector<std::string> log = kernel_log(*device);
    EXPECT_EQ(count_in(log, kCrashDetected), kInARow + 3);
    EXPECT_EQ(count_in(log, "remoteproc0: recovering modem"), kInARow + 2);
    EXPECT_EQ(count_in(log, "remoteproc0: handling crash #" + std::to_string(kInARow + 3)), 0U);

    ASSERT_EQ(device_run(*device, "echo modem_rproc_standin > "
                                  "/sys/bus/platform/drivers/modem_rproc_standin/unbind")
                  .first,
              0);
    EXPECT_NE(device_run(*device, "test -e /sys/class/remoteproc/remoteproc0").first, 0);
    // Read again until the unbind's stop is in: one read on a loaded machine may come back empty.
    log = kernel_log_holding(*device, "remoteproc0: stopped remote processor modem", kInARow + 3);
    EXPECT_EQ(count_in(log, "remoteproc0: stopped remote processor modem"), kInARow + 3);
    for (const char *fault : {"WARNING:", "BUG:", "Oops", "refcount_t", "leak"})
        EXPECT_EQ(count_in(log, fault), 0U) << fault;
    ASSERT_EQ(device_run(*device, "echo modem_rproc_standin > "
                                  "/sys/bus/platform/drivers/modem_rproc_standin/bind")
                  .first,
              0);
    EXPECT_TRUE(reads_within(*device, kState, "running\n"));
}

} // namespace
