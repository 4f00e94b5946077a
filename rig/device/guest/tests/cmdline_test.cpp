// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options as the guest reads them from a kernel command line.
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
        EXPECT_EQ(rig::device::guest_options(c.cmdline).services, c.wanted) << c.cmdline;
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
        EXPECT_EQ(rig::device::guest_options(c.cmdline).threads_max, c.limit) << c.cmdline;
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
        EXPECT_EQ(rig::device::shell_options(rig::device::guest_options(c.cmdline)), c.assignments)
            << c.cmdline;
}

TEST(GuestOptions, TheFrameTokenAndTheDriver)
{
    const rig::device::GuestOptions opts =
        rig::device::guest_options("modem.frame=tok1 modem.attr=absent modem.frame=tok2\n");
    EXPECT_EQ(opts.frame_token, "tok1");
    EXPECT_FALSE(opts.attr_present);
    EXPECT_EQ(rig::device::guest_options("a b").frame_token, "");
}

} // namespace
