// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's translations of the stand-in driver's lines and the kernel log's records.
#include "device/guest/translate.h"

#include <gtest/gtest.h>

namespace {

using rig::device::Event;

struct DriverCase {
    const char *line;
    const char *kind;
    const char *payload;
};

// Every line the driver writes, and lines it must never be taken to have written.
const DriverCase kDriverCases[] = {
    {"read 7 123", "read", "7 - - 123"},
    {"served 7 data 2 310a", "read-served", "7 data - 2 1\\n"},
    {"served 8 data 4 5c0a20ff", "read-served", "8 data - 4 \\\\\\n \\xff"},
    {"served 9 error 5", "read-served", "9 error EIO"},
    {"served 10 empty", "read-served", "10 empty"},
    {"interrupted 11", "read-interrupted", "11"},
    {"gone 12", "read-served", "12 error ENODEV"},
    {"lost 40", "note", "the driver dropped 40 events"},
    {"served 7 data 2 3g0a", "note", "unknown driver event: served 7 data 2 3g0a"},
    {"served 7 data 2 310", "note", "unknown driver event: served 7 data 2 310"},
    {"served 7 error EIO", "note", "unknown driver event: served 7 error EIO"},
    {"read x 1", "note", "unknown driver event: read x 1"},
    {"read 1", "note", "unknown driver event: read 1"},
    {"gone 3 4", "note", "unknown driver event: gone 3 4"},
    {"", "note", "unknown driver event: "},
};

TEST(DriverEvent, EveryLineAsTheProtocolsEvent)
{
    for (const DriverCase &c : kDriverCases) {
        Event event = rig::device::driver_event(c.line);
        EXPECT_EQ(event.kind, c.kind) << c.line;
        EXPECT_EQ(event.payload, c.payload) << c.line;
    }
}

struct KmsgCase {
    const char *record;
    std::vector<Event> events;
};

TEST(KmsgEvents, UserRecordsOnlyWithTheirTextDecoded)
{
    const KmsgCase cases[] = {
        {"12,345,6789,-;[tag]modem restart,restart=1\n",
         {{"kmsg-level", "12"}, {"kmsg", "[tag]modem restart,restart=1\\n"}}},
        // The kernel's own records (facility 0) and another facility's are no events.
        {"6,1,2,-;virtio_mmio: probe\n", {}},
        {"16,1,2,-;mail\n", {}},
        {"15,2,3,-;debug level\n", {{"kmsg-level", "15"}, {"kmsg", "debug level\\n"}}},
        // /dev/kmsg's \xHH escapes, a backslash among them, and the dictionary lines after it.
        {"14,2,3,-;a\\x5cb\\x0ac\\x7f \\xzz\n SUBSYSTEM=tty\n",
         {{"kmsg-level", "14"}, {"kmsg", "a\\\\b\\nc\\x7f \\\\xzz\\n"}}},
        {"12,3,4,c;\n", {{"kmsg-level", "12"}, {"kmsg", "\\n"}}},
        {"no header\n", {{"note", "malformed kernel log record: no header\\n"}}},
        {"x,1,2,-;text\n", {{"note", "malformed kernel log record: x,1,2,-;text\\n"}}},
    };
    for (const KmsgCase &c : cases) {
        std::vector<Event> events = rig::device::kmsg_events(c.record);
        ASSERT_EQ(events.size(), c.events.size()) << c.record;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.events[i].kind) << c.record;
            EXPECT_EQ(events[i].payload, c.events[i].payload) << c.record;
        }
    }
}

} // namespace
