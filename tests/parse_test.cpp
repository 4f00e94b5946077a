// SPDX-License-Identifier: BSD-3-Clause
#include <climits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "watcher.h"

namespace {

struct parse_case {
    const char *text;
    int value;
};

void PrintTo(const parse_case &c, std::ostream *out)
{
    *out << testing::PrintToString(std::string(c.text)) << " -> " << c.value;
}

class Parse : public testing::TestWithParam<parse_case> {};

TEST_P(Parse, FollowsAtoiAndSaturates)
{
    EXPECT_EQ(watcher_parse_restart_value(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Reports, Parse,
                         testing::Values(
                             // The driver's own reports.
                             parse_case{"0\n", 0}, parse_case{"1\n", 1}, parse_case{"-1", -1},
                             parse_case{" 2", 2}, parse_case{"\t\n 7\n", 7}, parse_case{"+5", 5},
                             // Text without a leading number is no restart.
                             parse_case{"", 0}, parse_case{"\n", 0}, parse_case{"abc", 0},
                             parse_case{"- 1", 0}, parse_case{"0x10", 0},
                             // Digits end at the first other character.
                             parse_case{"12abc", 12}, parse_case{"3 4", 3},
                             // A full read of 10 bytes.
                             parse_case{"1234567890", 1234567890},
                             parse_case{"-999999999", -999999999},
                             // At and beyond the limits of int: a non-zero report never reads as 0.
                             parse_case{"2147483647", INT_MAX}, parse_case{"-2147483648", INT_MIN},
                             parse_case{"2147483648", INT_MAX}, parse_case{"-2147483649", INT_MIN},
                             parse_case{"4294967296", INT_MAX}, parse_case{"9999999999", INT_MAX},
                             parse_case{"-999999999999999999999", INT_MIN}));

} // namespace
