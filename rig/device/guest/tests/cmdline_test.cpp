// SPDX-License-Identifier: BSD-3-Clause
// Which stand-in services the agent starts for a kernel command line.
#include "device/guest/cmdline.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

TEST(ServicesWantedBy, AllButThoseNoServiceNames)
{
    const struct {
        const char *cmdline;
        Names wanted;
    } cases[] = {
        {"console=ttyAMA0 rdinit=/init\n",
         {"atfwd-daemon", "tavirel_daemon", "tw_remotefs_service"}},
        {"modem.no_service=tavirel_daemon\n", {"atfwd-daemon", "tw_remotefs_service"}},
        {"a modem.no_service=atfwd-daemon,tw_remotefs_service b\n", {"tavirel_daemon"}},
        // Repeated, at the very end without a newline, and with an empty or unknown name.
        {"modem.no_service=atfwd-daemon modem.no_service=,nosuch,tavirel_daemon",
         {"tw_remotefs_service"}},
        // Only the whole option counts: a prefix or a longer option name is another word.
        {"xmodem.no_service=atfwd-daemon modem.no_services=tavirel_daemon\n",
         {"atfwd-daemon", "tavirel_daemon", "tw_remotefs_service"}},
        {"modem.no_service=tw_remotefs_ser\n",
         {"atfwd-daemon", "tavirel_daemon", "tw_remotefs_service"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rig::device::services_wanted_by(c.cmdline), c.wanted) << c.cmdline;
}

TEST(ThreadsMaxOf, TheFirstOptionsValueWhenItIsALimit)
{
    const struct {
        const char *cmdline;
        int limit;
    } cases[] = {
        {"console=ttyAMA0\n", 0},
        {"modem.threads_max=2\n", 2},
        {"a modem.threads_max=99999 b", 99999},
        {"modem.threads_max=3 modem.threads_max=1", 3},
        {"modem.threads_max=\n", -1},
        {"modem.threads_max=0", -1},
        {"modem.threads_max=2x", -1},
        {"modem.threads_max=-1", -1},
        {"modem.threads_max=100000", -1},
        {"xmodem.threads_max=2 modem.threads_maxx=2", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rig::device::threads_max_of(c.cmdline), c.limit) << c.cmdline;
}

} // namespace
