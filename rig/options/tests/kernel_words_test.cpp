// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options through the kernel command line: what the host writes for a
// command line of modem-device's, and that the guest reads back the same options from it.
#include "options/kernel_words.h"
#include "protocol/devices.h"

#include <gtest/gtest.h>

namespace {

using rig::options::GuestBoot;

TEST(KernelWords, WhatTheHostWritesTheGuestReadsBack)
{
    const struct {
        std::vector<const char *> args; // modem-device's, before "-- DAEMON"
        bool hold;
        const char *words;
    } cases[] = {
        {{}, false, "modem.init=inittab modem.frame=f00d"},
        {{"--init=rc", "--attr=absent", "--kmsg=missing", "--no-killall"},
         true,
         "modem.init=rc modem.attr=absent modem.kmsg=missing modem.no_killall=1 modem.hold=1 "
         "modem.frame=f00d"},
        {{"--no-service", "tavirel_daemon", "--no-service=atfwd-daemon", "--threads-max=99999"},
         false,
         "modem.init=inittab modem.no_service=tavirel_daemon,atfwd-daemon "
         "modem.threads_max=99999 modem.frame=f00d"},
        {{"--init=none", "--threads-max=1", "--kmsg=real", "--attr=fuse"},
         false,
         "modem.init=none modem.threads_max=1 modem.frame=f00d"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv{"modem-device"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--", "daemon"});
        GuestBoot host;
        ASSERT_EQ(rig::options::parse_options(static_cast<int>(argv.size()), argv.data(),
                                              rig::protocol::booted_device(), host.options)
                      .status,
                  rig::options::ParseStatus::Ok);
        host.frame_token = "f00d";
        host.hold = c.hold;
        const std::string words = rig::options::kernel_words(host);
        EXPECT_EQ(words, c.words);

        // Among the kernel's own words, as the guest finds them in /proc/cmdline.
        GuestBoot guest;
        rig::options::set_own_defaults(rig::protocol::booted_device(), guest.options);
        std::vector<std::string> problems;
        rig::options::read_kernel_words("console=ttyAMA0 " + words + " quiet\n", guest, problems);
        EXPECT_EQ(problems, std::vector<std::string>{}) << words;
        EXPECT_EQ(rig::options::kernel_words(guest), words);
        EXPECT_EQ(guest.options.own, host.options.own) << words;
        EXPECT_EQ(guest.options.no_service, host.options.no_service) << words;
        EXPECT_EQ(guest.options.threads_max, host.options.threads_max) << words;
        EXPECT_EQ(guest.hold, host.hold) << words;
    }
}

} // namespace
