// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services' start, as both devices' supervisors keep it: done when the last one
// awaited is up, or at the limit with the missing ones named; its end told the same on both.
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
              "not up within 10 s (service-start, then fds): a c");
    EXPECT_FALSE(start.active);
    EXPECT_FALSE(service_start_reported(start, "a"));
}

// Either device tells a start's end this way: the boot goes on to ready, with a note when some
// did not come; restart-services is answered, ok with the names or an error with why.
struct EndRow {
    const char *what;
    bool boot;
    std::string overdue;
    std::string told; // "ready NOTE", "ok TEXT" or "error TEXT"
};

TEST(ServiceStart, EndToldAsTheStartWas)
{
    const EndRow rows[] = {
        {"boot, all up", true, "", "ready "},
        {"boot, some late", true, "late: b", "ready late: b"},
        {"restart, all up", false, "", "ok  a b"},
        {"restart, some late", false, "late: b", "error late: b"},
    };
    for (const EndRow &row : rows) {
        ServiceStart start;
        begin_service_start(start, row.boot, {"a", "b"}, 0);
        std::string told;
        tell_start_end(start, row.overdue,
                       {[&told](const std::string &note) { told += "ready " + note; },
                        [&told](bool ok, const std::string &text) {
                            told += (ok ? "ok " : "error ") + text;
                        }});
        EXPECT_EQ(told, row.told) << row.what;
    }
}

} // namespace
} // namespace rig::common
