// SPDX-License-Identifier: BSD-3-Clause
#include "skip_status.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace skip_status {

namespace {

// Each distinct reason the cases gave for skipping, on one line each.
std::set<std::string> skip_reasons(const testing::UnitTest &unit)
{
    std::set<std::string> reasons;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestResult &result = *suite.GetTestInfo(t)->result();
            for (int p = 0; p < result.total_part_count(); ++p) {
                const testing::TestPartResult &part = result.GetTestPartResult(p);
                if (!part.skipped())
                    continue;
                std::string reason = part.message();
                // Where a scoped trace was, not why: the same reason from two places is one.
                const size_t trace = reason.find("\nGoogle Test trace:");
                if (trace != std::string::npos)
                    reason.resize(trace);
                if (reason.empty())
                    reason = "no reason given";
                std::replace(reason.begin(), reason.end(), '\n', ' ');
                reasons.insert(reason);
            }
        }
    }
    return reasons;
}

} // namespace

int run_all_tests()
{
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    if (status != 0 || unit.test_to_run_count() == 0 ||
        unit.skipped_test_count() != unit.test_to_run_count())
        return status;
    std::string line = "skipped: every case";
    const char *separator = ": ";
    for (const std::string &reason : skip_reasons(unit)) {
        line += separator + reason;
        separator = "; ";
    }
    (void)std::printf("%s\n", line.c_str());
    (void)std::fflush(stdout);
    return kSkipped;
}

} // namespace skip_status
