// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options as the guest reads them from a kernel command line.
#include "device/guest/cmdline.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

rig::options::GuestBoot read_boot(const char *cmdline)
{
    Names problems;
    rig::options::GuestBoot boot = rig::device::guest_boot(cmdline, problems);
    EXPECT_EQ(problems, Names{}) << cmdline;
    return boot;
}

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
        // At the very end without a newline, with an empty or unknown name; as for every
        // option, only the first word of the name counts.
        {"modem.no_service=,nosuch,tavirel_daemon modem.no_service=atfwd-daemon",
         {"atfwd-daemon", "tw_remotefs_service"}},
        // Only the whole option counts: a prefix or a longer option name is another word.
        {"xmodem.no_service=atfwd-daemon modem.no_services=tavirel_daemon\n",
         {"atfwd-daemon", "tavirel_daemon", "tw_remotefs_service"}},
        {"modem.no_service=tw_remotefs_ser\n",
         {"atfwd-daemon", "tavirel_daemon", "tw_remotefs_service"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rig::options::services_to_run(read_boot(c.cmdline).options), c.wanted)
            << c.cmdline;
}

TEST(ThreadsMaxOf, TheFirstOptionsValueWhenItIsALimit)
{
    const struct {
        const char *cmdline;
        int limit;
        Names problems;
    } cases[] = {
        {"console=ttyAMA0\n", 0, {}},
        {"modem.threads_max=2\n", 2, {}},
        {"a modem.threads_max=99999 b", 99999, {}},
        {"modem.threads_max=3 modem.threads_max=1", 3, {}},
        {"modem.threads_max=\n", 0, {"modem.threads_max=: not a number from 1 to 99999"}},
        {"modem.threads_max=0", 0, {"modem.threads_max=0: not a number from 1 to 99999"}},
        {"modem.threads_max=2x", 0, {"modem.threads_max=2x: not a number from 1 to 99999"}},
        {"modem.threads_max=-1", 0, {"modem.threads_max=-1: not a number from 1 to 99999"}},
        {"modem.threads_max=100000", 0, {"modem.threads_max=100000: not a number from 1 to 99999"}},
        // A refused first word is not passed over for a later one.
        {"modem.threads_max=0 modem.threads_max=5",
         0,
         {"modem.threads_max=0: not a number from 1 to 99999"}},
        {"xmodem.threads_max=2 modem.threads_maxx=2", 0, {}},
    };
    for (const auto &c : cases) {
        Names problems;
        EXPECT_EQ(rig::device::guest_boot(c.cmdline, problems).options.threads_max, c.limit)
            << c.cmdline;
        EXPECT_EQ(problems, c.problems) << c.cmdline;
    }
}

// What the image's init and rcS act on; the first of a name counts, a bare name is "1".
TEST(ShellOptions, WhatTheScriptsDoForEachOption)
{
    const struct {
        const char *cmdline;
        const char *assignments;
    } cases[] = {
        {"console=ttyAMA0 rdinit=/init\n",
         "MODEM_INIT='inittab'\nMODEM_LOAD_DRIVER=yes\nMODEM_REMOVE_KMSG=no\n"
         "MODEM_REMOVE_KILLALL=no\n"},
        {"modem.init=rc modem.attr=absent modem.kmsg=missing modem.no_killall=1\n",
         "MODEM_INIT='rc'\nMODEM_LOAD_DRIVER=no\nMODEM_REMOVE_KMSG=yes\n"
         "MODEM_REMOVE_KILLALL=yes\n"},
        {"modem.init=none modem.init=rc modem.attr=present modem.attr=absent modem.no_killall "
         "modem.kmsg=fuse",
         "MODEM_INIT='none'\nMODEM_LOAD_DRIVER=yes\nMODEM_REMOVE_KMSG=no\n"
         "MODEM_REMOVE_KILLALL=yes\n"},
        {"modem.no_killall=0 modem.init",
         "MODEM_INIT='1'\nMODEM_LOAD_DRIVER=yes\nMODEM_REMOVE_KMSG=no\n"
         "MODEM_REMOVE_KILLALL=no\n"},
        // Whatever the word holds, the script that sources it sees only a value.
        {"modem.init=x';reboot;' modem.attrx=absent",
         "MODEM_INIT='x'\\'';reboot;'\\'''\nMODEM_LOAD_DRIVER=yes\nMODEM_REMOVE_KMSG=no\n"
         "MODEM_REMOVE_KILLALL=no\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rig::device::shell_options(read_boot(c.cmdline)), c.assignments) << c.cmdline;
}

TEST(GuestOptions, TheFrameTokenAndTheDriver)
{
    const rig::options::GuestBoot boot =
        read_boot("modem.frame=tok1 modem.attr=absent modem.frame=tok2\n");
    EXPECT_EQ(boot.frame_token, "tok1");
    EXPECT_FALSE(boot.options.attr_present);
    EXPECT_EQ(read_boot("a b").frame_token, "");
}

} // namespace
