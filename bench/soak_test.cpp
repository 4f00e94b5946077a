// SPDX-License-Identifier: BSD-3-Clause
// Short soaks of the daemon on the simulated device: long enough to catch a leaked fd, a growing
// heap or a lost record, short enough for every test run.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skip_status.h"
#include "soak.h"

namespace {

// Every plan starts with 10 "0" reports and a restart, before the start figures are taken.

// The daemon's command line (a binary, or an emulator and a binary), from our own arguments.
std::vector<std::string> daemon_command;

// Under an emulator VmRSS is the emulator's: its code cache grows as the restart and fault paths
// first run. A leak of a few dozen bytes per report still shows above this.
constexpr long kEmulatorRssSlackKib = 256;
#ifdef SOAK_SANITIZED_DAEMON
// A sanitizer's runtime maps shadow and allocator pages lazily, as the daemon first reaches them.
constexpr long kDaemonRssSlackKib = 4096;
#else
constexpr long kDaemonRssSlackKib = 0;
#endif

struct SoakCase {
    const char *name;
    bench::SoakPlan plan;
    size_t reports; // every report the daemon must have handled: 13 of the harness's own included
};

// Each fault cycle: its "0" reports, a read error, an empty read, a "0" read while kmsg refuses,
// a restart and a restart with no service left to end.
const SoakCase kSoakCases[] = {
    {"clean", {.zeros = 5000, .restarts = 20}, 13 + 5000 + 20},
    {"faults", {.fault_cycles = 15, .zeros_per_cycle = 100}, 13 + 15 * (100 + 5)},
    {"without_killall",
     {.zeros = 500,
      .restarts = 5,
      .fault_cycles = 3,
      .zeros_per_cycle = 20,
      .without_killall = true},
     13 + 500 + 5 + 3 * (20 + 5)},
};

void PrintTo(const SoakCase &c, std::ostream *out)
{
    *out << c.name;
}

class Soak : public testing::TestWithParam<SoakCase> {};

TEST_P(Soak, EveryReportLoggedNothingLeaked)
{
    const SoakCase &c = GetParam();
    bench::SoakPlan plan = c.plan;
    plan.rss_slack_kib = daemon_command.size() > 1 ? kEmulatorRssSlackKib : kDaemonRssSlackKib;
    const bench::SoakResult result = bench::soak(MODEM_SIM_PATH, daemon_command, plan);
    if (result.skipped)
        GTEST_SKIP() << result.skip_reason;
    std::string failures;
    for (const std::string &failure : result.failures)
        failures += failure + "\n";
    EXPECT_TRUE(result.failures.empty()) << failures;
    EXPECT_EQ(result.reports, c.reports);
    EXPECT_GT(result.fds_start, 2);
    EXPECT_GT(result.rss_start, 0);
}

INSTANTIATE_TEST_SUITE_P(Plans, Soak, testing::ValuesIn(kSoakCases),
                         [](const testing::TestParamInfo<SoakCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_test [gtest options] DAEMON | EMULATOR DAEMON\n");
        return 2;
    }
    daemon_command.assign(argv + 1, argv + argc);
    return skip_status::run_all_tests();
}
