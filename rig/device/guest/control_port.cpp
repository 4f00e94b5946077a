// SPDX-License-Identifier: BSD-3-Clause
#include "control_port.h"

#include "device/console/hold.h"
#include "event_writer.h"
#include "protocol/devices.h"
#include "sources.h"

#include "protocol/event_kinds.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace rig::device {

void read_port(ControlPort &port)
{
    char buf[4096];
    const ssize_t n = read(port.fd, buf, sizeof buf);
    if (n > 0) {
        protocol::queue_input(port.commands, buf, static_cast<size_t>(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n < 0)
        note(errno_text("read control port"));
    // No host on the other end (yet): look again shortly rather than spin on the hang-up.
    port.retry_at = now_ms() + kPortRetryMs;
}

void check_port(ControlPort &port)
{
    const int64_t now = now_ms();
    if (port.fd < 0 && now >= port.retry_at) {
        port.fd = open_control_port();
        port.retry_at = port.fd < 0 ? now + kPortRetryMs : 0;
    }
}

void hold_for_go(ControlPort &port)
{
    emit(protocol::kind::kHeld, "");
    std::string line;
    for (;;) {
        check_port(port);
        pollfd pfd{port.fd, POLLIN, 0};
        if (port.fd < 0 || poll(&pfd, 1, -1) < 0) {
            usleep(kPortRetryMs * 1000);
            continue;
        }
        char c = 0;
        const ssize_t n = read(port.fd, &c, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // No host on the other end yet: a hang-up polls readable, so wait before again.
            usleep(kPortRetryMs * 1000);
            continue;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == kGoLine)
            return;
        note("held: not the host's go: " + line);
        line.clear();
    }
}

void handle_commands(ControlPort &port, const protocol::Backend &backend)
{
    protocol::run_commands(port.commands, protocol::booted_device(), backend,
                           [](const protocol::OutEvent &reply) { emit(reply); });
}

} // namespace rig::device
