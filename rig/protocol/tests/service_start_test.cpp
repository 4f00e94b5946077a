// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services' start, as both devices' supervisors keep it: done when the last one
// awaited says service-start, or at the limit with the missing ones named.
#include "common/service_start.h"
#include "common/services.h"

#include <gtest/gtest.h>

namespace rig::common {
namespace {

TEST(ServiceStart, NoneToStartIsDoneAtOnce)
{
    ServiceStart start;
    EXPECT_TRUE(begin_service_start(start, false, {}, 0));
    EXPECT_FALSE(start.active);
    EXPECT_EQ(service_start_wait_ms(start, 0), -1);
}

TEST(ServiceStart, DoneWithTheLastOneAwaitedOnly)
{
    ServiceStart start;
    ASSERT_FALSE(begin_service_start(start, true, {"a", "b"}, 100));
    EXPECT_EQ(start.started, " a b");
    EXPECT_FALSE(service_start_reported(start, "x")); // not awaited
    EXPECT_FALSE(service_start_reported(start, "b"));
    EXPECT_FALSE(service_start_reported(start, "b")); // twice counts once
    EXPECT_TRUE(service_start_reported(start, "a"));
    EXPECT_FALSE(service_start_reported(start, "a")); // over: nothing more finishes it
    EXPECT_EQ(service_start_overdue(start, 100 + kServiceStartLimitMs), "");
}

TEST(ServiceStart, OverdueAtTheLimitNamingTheMissing)
{
    ServiceStart start;
    ASSERT_FALSE(begin_service_start(start, false, {"a", "b", "c"}, 1000));
    EXPECT_FALSE(service_start_reported(start, "b"));
    EXPECT_EQ(service_start_wait_ms(start, 1000), kServiceStartLimitMs);
    EXPECT_EQ(service_start_overdue(start, 999 + kServiceStartLimitMs), "");
    EXPECT_EQ(service_start_overdue(start, 1000 + kServiceStartLimitMs),
              "no service-start within 10 s from a c");
    EXPECT_FALSE(start.active);
    EXPECT_FALSE(service_start_reported(start, "a"));
}

} // namespace
} // namespace rig::common
