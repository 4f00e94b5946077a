// SPDX-License-Identifier: BSD-3-Clause
// The simulator's side of the device loop (protocol/device_loop.h): daemon output, datagrams,
// FUSE requests, signals, and the commands the device loop reads.
#pragma once

#include "session.h"

namespace rig::sim {

// One pass: waits up to TIMEOUT_MS (-1: for ever) and serves whatever became ready.
void loop_once(Session &session, int timeout_ms);

// Every datagram waiting on the socket, as events.
void drain_datagrams(Session &session);

} // namespace rig::sim
