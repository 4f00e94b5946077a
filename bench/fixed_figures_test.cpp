// SPDX-License-Identifier: BSD-3-Clause
// The figures of the shipped binary that hold on any machine, each against its row of targets.h:
// its stripped size; its system calls per "0" report, on the simulated device, counted by the
// emulator that runs it; its peak resident memory, threads and idle wake-ups on the booted device,
// where it runs on a real kernel (under the emulator they would be the emulator's).
//   fixed_figures_test [gtest options] [--device=MODEM_DEVICE] EMULATOR DAEMON | DAEMON
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "e2e_support.h"
#include "judge.h"
#include "proc.h"
#include "protocol/event_kinds.h"
#include "removed_on_signal.h"

namespace {

namespace kind = rig::protocol::kind;
using namespace e2e;
using rig::client::DeviceClient;
using rig::client::Event;

// Enough that the calls of the main thread, which wakes once per 10 s sleep, stay below the
// decimals shown.
constexpr int kCountedReports = 500;
constexpr int kWarmReports = 20;
// The restart's tail (the voice server's start, the services' ends) done before idle counts.
constexpr std::chrono::milliseconds kSettle(500);

std::string temp_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/fixed-figures.XXXXXX";
    return mkdtemp(dir.data()) != nullptr ? dir : "";
}

// A temporary directory removed, with what is in it, however the case ends (a skip, a signal).
struct TempDir {
    const std::string path = temp_dir();
    TempDir()
    {
        if (!path.empty())
            removed_on_signal::remember(path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
        removed_on_signal::forget(path);
    }
};

// "0" reports, each handled and the next read begun; false when one is not.
bool zero_reports(DeviceClient &device, int count)
{
    for (int i = 0; i < count; ++i) {
        const size_t mark = device.mark();
        if (!device.command("post 0\\n").ok || !next_read(device, mark))
            return false;
    }
    return true;
}

// A restart, waited for until the voice server has started and the daemon reads again.
bool restart(DeviceClient &device)
{
    if (!device.command("restart-services", kStepTimeout).ok)
        return false;
    const size_t mark = device.mark();
    return device.command("post 1\\n").ok &&
           device.wait_for(kind::kVoiceStart, nullptr, kStepTimeout, mark) &&
           next_read(device, mark);
}

// The calls the emulator logged: "TID name(" at a line's start or after a call's entry whose
// return another thread's line interrupted.
std::map<std::string, long> calls_logged(const std::string &log)
{
    static const std::regex kCall(R"((?:^|\)|\n)\d+ ([a-z_][a-z0-9_]*)\()");
    std::map<std::string, long> calls;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kCall);
         it != std::sregex_iterator(); ++it)
        ++calls[(*it)[1].str()];
    return calls;
}

// The figure beside its target, in the test's output whether it meets it or not.
void expect_meets(const bench::Target &target, double value, const std::string &detail = "")
{
    const std::string text = std::string(target.figure) + ": " +
                             bench::fixed(value, target.digits) + detail + ", target " +
                             bench::target_text(target);
    std::printf("%s\n", text.c_str());
    EXPECT_TRUE(bench::meets(target, value)) << text;
}

TEST(FixedFigures, StrippedSize)
{
    if (on_device)
        GTEST_SKIP() << "the file's size: measured with the simulated device";
    const TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string stripped = dir.path + "/modem-watchdog";
    const std::string command =
        std::string(BENCH_STRIP) + " -o " + stripped + " " + daemon_command.back();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    struct stat st {};
    ASSERT_EQ(stat(stripped.c_str(), &st), 0);
    expect_meets(bench::kSizeTarget, static_cast<double>(st.st_size) / 1024.0);
}

// What the emulator logged over kCountedReports "0" reports: from the entry of the read that
// waits for the first, logged by then, to the entry of the read after the last.
void logged_over_reports(DeviceClient &device, const std::string &log_path, std::string &window)
{
    ASSERT_TRUE(first_read(device));
    ASSERT_TRUE(zero_reports(device, kWarmReports));
    std::ifstream log(log_path);
    ASSERT_TRUE(log) << log_path;
    log.seekg(0, std::ios::end);
    const std::streamoff from = log.tellg();
    ASSERT_TRUE(zero_reports(device, kCountedReports));
    log.clear();
    log.seekg(from);
    window.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

TEST(FixedFigures, SystemCallsPerZeroReport)
{
    if (on_device || !emulated())
        GTEST_SKIP() << "counted by the emulator that runs the shipped binary";
    const TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.path + "/calls.log";
    // The emulator logs every call the binary makes, before it makes it.
    auto device = std::make_unique<DeviceClient>(
        device_path,
        std::vector<std::string>{"--", daemon_command[0], "-d", "strace", "-D", log_path,
                                 daemon_command.back()},
        std::chrono::seconds(20));
    if (device->skipped())
        GTEST_SKIP() << device->skip_reason();
    ASSERT_TRUE(device->ready()) << device->device_stderr();
    std::string window;
    logged_over_reports(*device, log_path, window);
    device->finish();

    long total = 0;
    std::string each;
    for (const auto &[name, n] : calls_logged(window)) {
        total += n;
        each += " " + name + " " + bench::fixed(static_cast<double>(n) / kCountedReports, 2);
    }
    const double per_report = static_cast<double>(total) / kCountedReports;
    expect_meets(bench::kCallsTarget, per_report, " (" + each + " )");
    // No figure from an empty window: every report is at least its read.
    EXPECT_GE(per_report, 1.0) << each;
}

// "Name:   value kB" lines of /proc/PID/status, summed over the tasks' files that it is given.
std::map<std::string, long> status_fields(const std::string &text)
{
    std::map<std::string, long> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        long value = 0;
        if (colon != std::string::npos && std::istringstream(line.substr(colon + 1)) >> value)
            fields[line.substr(0, colon)] += value;
    }
    return fields;
}

std::map<std::string, long> device_status(DeviceClient &device, const std::string &files)
{
    const auto [status, text] = device_run(device, "cat " + files);
    EXPECT_EQ(status, 0) << text;
    return status_fields(text);
}

// The kernel's VmHWM takes a thread's page counts in batches, which a process this small may
// never fill: its resident pages are also counted from its page tables, which hold every page it
// has touched, since it gives none back.
void expect_resident_and_threads(DeviceClient &device, const std::string &proc)
{
    const std::map<std::string, long> status = device_status(device, proc + "/status");
    const std::map<std::string, long> pages = device_status(device, proc + "/smaps_rollup");
    ASSERT_EQ(status.count("VmHWM"), 1U);
    ASSERT_EQ(status.count("Threads"), 1U);
    ASSERT_EQ(pages.count("Rss"), 1U);
    expect_meets(bench::kResidentTarget,
                 static_cast<double>(std::max(status.at("VmHWM"), pages.at("Rss"))),
                 " (VmHWM " + std::to_string(status.at("VmHWM")) + ", page tables " +
                     std::to_string(pages.at("Rss")) + ")");
    expect_meets(bench::kThreadsTarget, static_cast<double>(status.at("Threads")));
}

// The guest's uptime and the switches of every task of the process, read at one moment.
struct IdleReading {
    double uptime_s = 0;
    long switches = 0;
};

IdleReading idle_reading(DeviceClient &device, const std::string &proc)
{
    const auto [status, text] = device_run(device, "cat /proc/uptime " + proc + "/task/*/status");
    EXPECT_EQ(status, 0) << text;
    IdleReading reading;
    std::istringstream(text) >> reading.uptime_s;
    reading.switches = bench::context_switches_in(text);
    EXPECT_GE(reading.switches, 0) << text;
    return reading;
}

// Idle: blocked in the read, the main thread asleep. The window is the guest's own, a little
// short of the target's 30 s so that the commands' own time does not widen it past; the target
// is one wake-up per sleep begun in it, whatever its length came to.
void expect_idle_wakeups(DeviceClient &device, const std::string &proc)
{
    const IdleReading before = idle_reading(device, proc);
    std::this_thread::sleep_for(std::chrono::seconds(bench::kIdleWindowS - 1));
    const IdleReading after = idle_reading(device, proc);
    const double window_s = after.uptime_s - before.uptime_s;
    const double wakeups = static_cast<double>(after.switches - before.switches);
    expect_meets(bench::wakeups_target(window_s), wakeups,
                 " in " + bench::fixed(window_s, 2) + " s");
    // It does wake: a count that cannot move would pass any target.
    EXPECT_GE(wakeups, 1.0);
}

// Booted: the program's one start, which a machine saved for it would cost a boot more.
TEST(FixedFigures, PeakResidentThreadsAndIdleWakeupsOnTheBootedDevice)
{
    DEVICE_ONLY("the shipped binary's own memory, threads and sleeps, on a real kernel");
    BOOT_DEVICE(device);
    ASSERT_TRUE(first_read(*device));
    const std::vector<Event> starts = device->events_of(kind::kDaemonStart);
    ASSERT_FALSE(starts.empty());
    const std::string proc = "/proc/" + starts.back().words()[0];
    // Both paths first: the restart's reaches deeper into the stack.
    ASSERT_TRUE(zero_reports(*device, kWarmReports) && restart(*device) &&
                zero_reports(*device, kWarmReports));
    std::this_thread::sleep_for(kSettle);
    expect_resident_and_threads(*device, proc);
    expect_idle_wakeups(*device, proc);
}

} // namespace
