// SPDX-License-Identifier: BSD-3-Clause
// The simulator's event loop: daemon output, datagrams, FUSE requests, signals and commands.
#pragma once

#include "protocol/dispatch.h"
#include "session.h"

namespace rig::sim {

using namespace protocol;

// One pass: waits up to TIMEOUT_MS (-1: for ever) and serves whatever became ready.
void loop_once(Session &session, const Backend &backend, int timeout_ms);

// Says why (once, if given) and closes the namespace's control pipe, which ends it all.
void begin_quit(Session &session, const std::string &reason);

// Every datagram waiting on the socket, as events.
void drain_datagrams(Session &session);

} // namespace rig::sim
