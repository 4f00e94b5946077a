// SPDX-License-Identifier: BSD-3-Clause
// The one loop both device programs run: when the device is up and its commands are read, how
// a start that fails or never completes ends and with what status, a command answered later
// releasing those after it, and the teardown's check of /dev/kmsg answered at once (the
// simulator) or later (the booted device's guest).
#include "protocol/device_loop.h"

#include "protocol/event_kinds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace rig::protocol {
namespace {

// The events written while FN runs, each "kind payload" without its time.
std::vector<std::string> events_during(const std::function<void()> &fn)
{
    std::FILE *file = std::tmpfile();
    if (file == nullptr)
        return {"tmpfile failed"};
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    fn();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(file);
    std::vector<std::string> events;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        text.pop_back();
        events.push_back(text.substr(text.find(' ') + 1));
    }
    std::fclose(file);
    return events;
}

// What the backend says happened before the start's limit passes.
enum class Step { Ready, DaemonStarted, ExecFailed, DeviceEnded, Signal };

struct StartRow {
    const char *what;
    bool daemon_needed;
    std::vector<Step> steps;
    bool reads_stdin; // after the steps
    std::vector<std::string> events;
    int status;
};

const StartRow kStartRows[] = {
    {"ready, then the daemon", true, {Step::Ready, Step::DaemonStarted}, true, {"exit 0"}, 0},
    {"--init=none: ready is up", false, {Step::Ready}, true, {"exit 0"}, 0},
    {"ready, no daemon in time",
     true,
     {Step::Ready},
     false,
     {"note the daemon did not start", "teardown boot timeout", "exit 1"},
     1},
    {"nothing in time",
     true,
     {},
     false,
     {"note the device did not become ready", "teardown boot timeout", "exit 1"},
     1},
    {"the daemon's exec failed",
     true,
     {Step::Ready, Step::ExecFailed},
     false,
     {"teardown daemon not started", "exit 1"},
     1},
    {"the device ended before it was up",
     true,
     {Step::Ready, Step::DeviceEnded},
     false,
     {"teardown qemu ended", "exit 1"},
     1},
    {"the device ended once up",
     true,
     {Step::Ready, Step::DaemonStarted, Step::DeviceEnded},
     false,
     {"teardown qemu ended", "exit 0"},
     0},
    {"a signal before it was up",
     true,
     {Step::Signal},
     false,
     {"teardown signal TERM", "exit 0"},
     0},
};

void take_step(DeviceLoop &loop, Step step)
{
    switch (step) {
    case Step::Ready:
        loop.ready = true;
        break;
    case Step::DaemonStarted:
        loop.daemon_started = true;
        break;
    case Step::ExecFailed:
        daemon_not_started(loop);
        break;
    case Step::DeviceEnded:
        device_ended(loop, "qemu ended");
        break;
    case Step::Signal:
        begin_teardown(loop, "signal TERM");
        break;
    }
}

TEST(DeviceLoop, StartEndsAsItWent)
{
    for (const StartRow &row : kStartRows) {
        DeviceLoop loop;
        loop.daemon_needed = row.daemon_needed;
        loop.carry_out = [](const std::string &) { return OutEvent{kind::kOk, "ping"}; };
        loop.start_limit_usec = 0;
        int status = -1;
        bool reads = false;
        const std::vector<std::string> events = events_during([&] {
            for (const Step step : row.steps)
                take_step(loop, step);
            check_start_limit(loop);
            reads = stdin_to_poll(loop) == STDIN_FILENO;
            status = end_device_loop(loop, 0);
        });
        EXPECT_EQ(reads, row.reads_stdin) << row.what;
        EXPECT_EQ(events, row.events) << row.what;
        EXPECT_EQ(status, row.status) << row.what;
    }
}

TEST(DeviceLoop, ALaterAnswerReleasesTheCommandsAfterIt)
{
    DeviceLoop loop;
    std::vector<std::string> carried;
    loop.carry_out = [&carried](const std::string &command) -> std::optional<OutEvent> {
        carried.push_back(command);
        if (command == "restart-services")
            return std::nullopt;
        return OutEvent{kind::kOk, command};
    };
    const std::string input = "ping\nrestart-services\nqueued\n";
    EXPECT_EQ(events_during([&] {
                  queue_input(loop.commands, input.data(), input.size());
                  serve_commands(loop);
              }),
              std::vector<std::string>{"ok ping"});
    EXPECT_EQ(carried, (std::vector<std::string>{"ping", "restart-services"}));
    bool taken = false;
    EXPECT_EQ(events_during([&] {
                  taken = answer_later(loop, OutEvent{kind::kOk, "restart-services atfwd-daemon"});
              }),
              (std::vector<std::string>{"ok restart-services atfwd-daemon", "ok queued"}));
    EXPECT_TRUE(taken);
    // Nothing waits now: an answer nobody asked for is not one.
    EXPECT_FALSE(answer_later(loop, OutEvent{kind::kOk, "ping"}));
    EXPECT_FALSE(loop.quitting);
}

// The teardown's kmsg-check: answered at once, later, later behind a command still waiting,
// or not asked (the device was never ready).
struct KmsgRow {
    const char *what;
    bool ready;
    bool answered_at_once;
    bool command_waiting;
    std::vector<std::string> events; // from the teardown to the exit
};

const KmsgRow kKmsgRows[] = {
    {"answered at once",
     true,
     true,
     false,
     {"teardown signal TERM", "kmsg-check absent", "exit 0"}},
    {"answered later", true, false, false, {"teardown signal TERM", "kmsg-check absent", "exit 0"}},
    {"answered after the command before it",
     true,
     false,
     true,
     {"teardown signal TERM", "ok restart-services", "kmsg-check absent", "exit 0"}},
    {"never ready: not asked", false, true, false, {"teardown signal TERM", "exit 0"}},
};

TEST(DeviceLoop, TeardownChecksKmsg)
{
    for (const KmsgRow &row : kKmsgRows) {
        DeviceLoop loop;
        loop.check_kmsg = true;
        loop.ready = row.ready;
        loop.daemon_started = true;
        loop.commands.waiting = row.command_waiting;
        int asked = 0;
        loop.carry_out = [&](const std::string &command) -> std::optional<OutEvent> {
            EXPECT_EQ(command, "kmsg-check") << row.what;
            ++asked;
            if (row.answered_at_once)
                return OutEvent{kind::kOk, "kmsg-check absent"};
            return std::nullopt;
        };
        bool ready_before_answer = false;
        const std::vector<std::string> events = events_during([&] {
            begin_teardown(loop, "signal TERM");
            ready_before_answer = teardown_ready(loop);
            if (row.command_waiting)
                answer_later(loop, OutEvent{kind::kOk, "restart-services"});
            if (!row.answered_at_once)
                answer_later(loop, OutEvent{kind::kOk, "kmsg-check absent"});
            EXPECT_TRUE(teardown_ready(loop)) << row.what;
            end_device_loop(loop, 0);
        });
        EXPECT_EQ(asked, row.ready ? 1 : 0) << row.what;
        EXPECT_EQ(ready_before_answer, row.answered_at_once) << row.what;
        EXPECT_EQ(events, row.events) << row.what;
    }
}

} // namespace
} // namespace rig::protocol
