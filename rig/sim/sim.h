// SPDX-License-Identifier: BSD-3-Clause
// The simulator: namespaces, mounts, FUSE server and the command/event loop.
#pragma once

namespace modem_sim {

// Exit status when the machine lacks what the simulator needs (tests report "skipped").
inline constexpr int kCannotRun = 77;

int run_simulator(int argc, char **argv);

} // namespace modem_sim
