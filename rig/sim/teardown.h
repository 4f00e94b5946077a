// SPDX-License-Identifier: BSD-3-Clause
// Ending a run: the namespace, the FUSE mount, the run dir and the cgroup go, then "exit".
#pragma once

#include "protocol/dispatch.h"
#include "session.h"

namespace rig::sim {

using namespace protocol;

// Tears down whatever SESSION set up; returns CODE, which the exit event gives.
int teardown(Session &session, const Backend &backend, int code);

} // namespace rig::sim
