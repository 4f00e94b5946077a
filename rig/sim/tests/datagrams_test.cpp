// SPDX-License-Identifier: BSD-3-Clause
// The simulator's datagrams as events around its teardown: before it every datagram is told;
// after it a start (of anything: service, command, voice server, daemon) is not, since the
// booted device, its machine stopped, tells none, while an end still is.
#include "sim/datagrams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using rig::sim::Roles;

// The events handle_datagram wrote to stdout for one datagram, as written.
// Pid 5 is the service atfwd-daemon, already started.
std::string told(const std::string &kind, const std::string &payload, bool torn_down)
{
    Roles roles;
    roles.by_nspid[5] = "atfwd-daemon";
    rig::standins::Datagram datagram;
    datagram.kind = kind;
    datagram.payload = payload;
    for (size_t at = 0; at < payload.size();) {
        const size_t end = std::min(payload.find(' ', at), payload.size());
        datagram.words.push_back(payload.substr(at, end - at));
        at = end + 1;
    }
    datagram.sender = 4242;
    rig::sim::DaemonPipes output;
    const int memory = memfd_create("events", MFD_CLOEXEC);
    const int saved = dup(STDOUT_FILENO);
    EXPECT_GE(memory, 0);
    EXPECT_EQ(dup2(memory, STDOUT_FILENO), STDOUT_FILENO);
    rig::sim::handle_datagram(datagram, torn_down, roles, output);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text(4096, '\0');
    const ssize_t n = pread(memory, text.data(), text.size(), 0);
    close(memory);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

struct Row {
    const char *kind;
    const char *payload;
    const char *event;   // the event it is told as
    bool after_teardown; // told after the teardown too
};

TEST(SimDatagrams, StartsUntoldAfterTheTeardownEndsTold)
{
    const Row rows[] = {
        {"service-start", "atfwd-daemon 5", "service-start", false},
        {"fds", "atfwd-daemon 5 0=/dev/null", "fds", false},
        {"cmd-start", "6 killall tavirel_daemon", "cmd-start", false},
        {"fds", "killall 6 0=/dev/null", "fds", false},
        {"voice-start", "7", "voice-start", false},
        {"daemon-exec", "8 modem-watchdog", "daemon-start", false},
        {"cmd-end", "6 killall exit 0", "cmd-end", true},
        {"reaped", "5 atfwd-daemon signal KILL", "service-end", true},
    };
    for (const Row &row : rows) {
        for (const bool torn_down : {false, true}) {
            SCOPED_TRACE(std::string(row.kind) + " " + row.payload +
                         (torn_down ? ", after the teardown" : ", before it"));
            const std::string events = told(row.kind, row.payload, torn_down);
            const bool expected = !torn_down || row.after_teardown;
            EXPECT_EQ(events.find(std::string(" ") + row.event + " ") != std::string::npos,
                      expected)
                << events;
            if (!expected) {
                EXPECT_EQ(events, "");
            }
        }
    }
}

} // namespace
