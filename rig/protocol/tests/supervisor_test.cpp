// SPDX-License-Identifier: BSD-3-Clause
// The stand-in services' start, as both devices' supervisor keeps it: done when the last one
// awaited has sent its fds, or at the limit with the missing ones named; its end told the same
// on both.
#include "common/services.h"
#include "protocol/event_kinds.h"
#include "standins/supervisor.h"

#include <gtest/gtest.h>

namespace rig::standins {
namespace {

// A start whose end, when told, is written into TOLD: "ready NOTE", "ok TEXT" or "error TEXT".
ServiceStart recorded_start(std::string &told)
{
    ServiceStart start;
    start.end = {
        [&told](const std::string &note) { told += "ready " + note; },
        [&told](bool ok, const std::string &text) { told += (ok ? "ok " : "error ") + text; }};
    return start;
}

Datagram datagram(const std::string &kind, const std::string &name)
{
    return Datagram{kind, name + " 7", {name, "7"}, 7};
}

TEST(ServiceStart, NoneToStartIsDoneAtOnce)
{
    std::string told;
    ServiceStart start = recorded_start(told);
    EXPECT_TRUE(begin_service_start(start, false, {}, 0));
    EXPECT_FALSE(start.active);
    EXPECT_EQ(service_start_wait_ms(start, 0), -1);
    EXPECT_EQ(told, ""); // the caller tells it, as its device does
}

TEST(ServiceStart, DoneWithTheLastFdsAwaitedOnly)
{
    std::string told;
    ServiceStart start = recorded_start(told);
    ASSERT_FALSE(begin_service_start(start, false, {"a", "b"}, 100));
    EXPECT_EQ(start.started, " a b");
    take_service_datagram(start, datagram(protocol::kind::kFds, "x"));          // not awaited
    take_service_datagram(start, datagram(protocol::kind::kServiceStart, "a")); // not its fds
    take_service_datagram(start, datagram(protocol::kind::kFds, "b"));
    take_service_datagram(start, datagram(protocol::kind::kFds, "b")); // twice counts once
    EXPECT_EQ(told, "");
    take_service_datagram(start, datagram(protocol::kind::kFds, "a"));
    EXPECT_EQ(told, "ok  a b");
    take_service_datagram(start, datagram(protocol::kind::kFds, "a")); // over: told once
    check_service_start(start, 100 + common::kServiceStartLimitMs);
    EXPECT_EQ(told, "ok  a b");
}

TEST(ServiceStart, OverdueAtTheLimitNamingTheMissing)
{
    std::string told;
    ServiceStart start = recorded_start(told);
    ASSERT_FALSE(begin_service_start(start, false, {"a", "b", "c"}, 1000));
    take_service_datagram(start, datagram(protocol::kind::kFds, "b"));
    EXPECT_EQ(service_start_wait_ms(start, 1000), common::kServiceStartLimitMs);
    check_service_start(start, 999 + common::kServiceStartLimitMs);
    EXPECT_EQ(told, "");
    check_service_start(start, 1000 + common::kServiceStartLimitMs);
    EXPECT_EQ(told, "error not up within 10 s (no fds): a c");
    EXPECT_FALSE(start.active);
    take_service_datagram(start, datagram(protocol::kind::kFds, "a"));
    EXPECT_EQ(told, "error not up within 10 s (no fds): a c");
}

TEST(ServiceStart, TheDevicesEndKeptFromOneStartToTheNext)
{
    std::string told;
    ServiceStart start = recorded_start(told);
    ASSERT_FALSE(begin_service_start(start, true, {"a"}, 0));
    take_service_datagram(start, datagram(protocol::kind::kFds, "a"));
    ASSERT_FALSE(begin_service_start(start, false, {"a"}, 0));
    take_service_datagram(start, datagram(protocol::kind::kFds, "a"));
    EXPECT_EQ(told, "ready ok  a");
}

// Either device tells a start's end this way: the boot goes on to ready, with a note when some
// did not come; restart-services is answered, ok with the names or an error with why.
struct EndRow {
    const char *what;
    bool boot;
    std::string overdue;
    std::string told;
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
        std::string told;
        ServiceStart start = recorded_start(told);
        begin_service_start(start, row.boot, {"a", "b"}, 0);
        tell_start_end(start, row.overdue);
        EXPECT_EQ(told, row.told) << row.what;
    }
}

} // namespace
} // namespace rig::standins
