// SPDX-License-Identifier: BSD-3-Clause
#include "device_loop.h"

#include "command.h"
#include "escape.h"
#include "event_kinds.h"
#include "events.h"

#include <cerrno>
#include <unistd.h>

namespace rig::protocol {

namespace {

constexpr const char *kUnknownKmsg = "unknown";

const char *kmsg_check_word()
{
    return command_spec(Verb::KmsgCheck).word;
}

// An answer to the teardown's kmsg-check: its detail, what the kmsg-check event tells.
void take_kmsg_check(DeviceLoop &loop, const OutEvent &answer)
{
    loop.kmsg_check_due = false;
    const std::string prefix = std::string(kmsg_check_word()) + " ";
    if (answer.kind == kind::kOk && answer.payload.rfind(prefix, 0) == 0)
        loop.kmsg_check = answer.payload.substr(prefix.size());
    else
        emit(kind::kNote, esc_text("kmsg-check at the teardown: " + answer.payload));
}

// What /dev/kmsg is at the end of a run where it was removed: nothing may have taken its place.
void ask_kmsg_check(DeviceLoop &loop)
{
    if (!loop.check_kmsg || !loop.ready)
        return;
    loop.kmsg_check_due = true;
    if (const std::optional<OutEvent> answer = loop.carry_out(kmsg_check_word()))
        take_kmsg_check(loop, *answer);
}

} // namespace

bool device_up(const DeviceLoop &loop)
{
    return loop.ready && (loop.daemon_started || !loop.daemon_needed);
}

int stdin_to_poll(const DeviceLoop &loop)
{
    return device_up(loop) && loop.stdin_open && !loop.quitting ? STDIN_FILENO : -1;
}

int loop_timeout_ms(const DeviceLoop &loop, int timeout_ms)
{
    if (loop.quitting || device_up(loop))
        return timeout_ms;
    const int64_t left = (loop.start_limit_usec - usec_since_start()) / 1000 + 1;
    const int wait = left < 0 ? 0 : static_cast<int>(left);
    return timeout_ms < 0 || wait < timeout_ms ? wait : timeout_ms;
}

void read_commands(DeviceLoop &loop)
{
    char data[4096];
    const ssize_t n = read(STDIN_FILENO, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0)
        loop.stdin_open = false;
    else
        queue_input(loop.commands, data, static_cast<size_t>(n));
    serve_commands(loop);
}

void serve_commands(DeviceLoop &loop)
{
    if (loop.quitting)
        return;
    run_commands(loop.commands, loop.carry_out, [](const OutEvent &reply) { emit(reply); });
    if (const std::string reason = end_of_commands(loop.commands, loop.stdin_open); !reason.empty())
        begin_teardown(loop, reason);
}

bool answer_later(DeviceLoop &loop, const OutEvent &answer)
{
    if (loop.commands.waiting) {
        emit(answer);
        take_later_answer(loop.commands, answer);
        serve_commands(loop);
        return true;
    }
    if (!loop.kmsg_check_due)
        return false;
    take_kmsg_check(loop, answer);
    return true;
}

void daemon_not_started(DeviceLoop &loop)
{
    loop.failed = true;
    begin_teardown(loop, "daemon not started");
}

void device_ended(DeviceLoop &loop, const std::string &reason)
{
    if (!loop.quitting && !device_up(loop))
        loop.failed = true;
    begin_teardown(loop, reason);
}

void check_start_limit(DeviceLoop &loop)
{
    if (loop.quitting || device_up(loop) || usec_since_start() <= loop.start_limit_usec)
        return;
    emit(kind::kNote, loop.ready ? "the daemon did not start" : "the device did not become ready");
    loop.failed = true;
    begin_teardown(loop, "boot timeout");
}

void begin_teardown(DeviceLoop &loop, const std::string &reason)
{
    if (loop.quitting)
        return;
    loop.quitting = true;
    loop.teardown_usec = usec_since_start();
    emit(kind::kTeardown, esc_text(reason));
    ask_kmsg_check(loop);
    if (loop.on_teardown)
        loop.on_teardown();
}

bool teardown_ready(const DeviceLoop &loop)
{
    return loop.quitting &&
           (!loop.kmsg_check_due || usec_since_start() > loop.teardown_usec + kTeardownCheckUsec);
}

int end_device_loop(const DeviceLoop &loop, int status)
{
    if (loop.check_kmsg && loop.ready)
        emit(kind::kKmsgCheck, loop.kmsg_check.empty() ? kUnknownKmsg : loop.kmsg_check);
    const int code = status != 0 ? status : loop.failed ? 1 : 0;
    emit(kind::kExit, std::to_string(code));
    return code;
}

} // namespace rig::protocol
