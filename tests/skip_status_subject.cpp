// SPDX-License-Identifier: BSD-3-Clause
// Cases that pass, skip and fail, for skip-status-test to run in chosen sets through
// skip_status_main.
#include <gtest/gtest.h>

TEST(Subject, Passes)
{
    SUCCEED();
}

TEST(Subject, SkipsForWantOfA)
{
    GTEST_SKIP() << "no A";
}

TEST(Subject, SkipsForWantOfAAgain)
{
    GTEST_SKIP() << "no A";
}

TEST(Subject, SkipsForWantOfAInATrace)
{
    SCOPED_TRACE("a place");
    GTEST_SKIP() << "no A";
}

TEST(Subject, SkipsForWantOfB)
{
    GTEST_SKIP() << "no B\non two lines";
}

TEST(Subject, Fails)
{
    ADD_FAILURE() << "failed";
}
