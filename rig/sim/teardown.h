// SPDX-License-Identifier: BSD-3-Clause
// Ending a run: the namespace, the FUSE mount, the run dir and the cgroup go, then "exit".
#pragma once

#include "session.h"

namespace rig::sim {

// Tears down whatever SESSION set up; returns the exit status, CODE when a step failed.
int teardown(Session &session, int code);

} // namespace rig::sim
