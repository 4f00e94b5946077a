// SPDX-License-Identifier: BSD-3-Clause
// The host's commands over the control port, carried out in order.
#pragma once

#include "agent.h"
#include "protocol/dispatch.h"

#include <cstdint>

namespace rig::device {

inline constexpr int64_t kPortRetryMs = 50;

void read_port(ControlPort &port);
// Opens the port once the host is there, looking again every kPortRetryMs.
void check_port(ControlPort &port);
// Says held, then waits for the host's go line, read a byte at a time so that nothing after it
// is taken from the commands.
void hold_for_go(ControlPort &port);
// Carries out the commands received, in order, up to one whose answer has to wait: its
// answer_later releases the rest.
void handle_commands(ControlPort &port, const protocol::Backend &backend);

} // namespace rig::device
