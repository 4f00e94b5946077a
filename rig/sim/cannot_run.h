// SPDX-License-Identifier: BSD-3-Clause
// The simulator's one line for a machine that cannot run it.
#pragma once

#include <string>

namespace rig::sim {

// Prints "modem-sim: cannot run: WHAT: strerror(ERR)"; returns kCannotRun.
int cannot_run(const std::string &what, int err);

} // namespace rig::sim
