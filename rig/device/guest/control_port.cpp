// SPDX-License-Identifier: BSD-3-Clause
#include "control_port.h"

#include "event_writer.h"
#include "protocol/devices.h"
#include "sources.h"

#include <cerrno>
#include <unistd.h>

namespace rig::device {

namespace {

bool command_pending(const Agent &agent)
{
    return agent.run.pid != 0 || agent.services.starting.active;
}

} // namespace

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

void handle_commands(Agent &agent, const protocol::Backend &backend)
{
    protocol::CommandQueue &commands = agent.port.commands;
    // A command answered later may have been answered at once (nothing to restart).
    do {
        commands.waiting = command_pending(agent);
        protocol::run_commands(commands, protocol::booted_device(), backend,
                               [](const protocol::OutEvent &reply) { emit(reply); });
    } while (commands.waiting && !command_pending(agent));
}

} // namespace rig::device
