// SPDX-License-Identifier: BSD-3-Clause
// The simulated device: namespaces, mounts, FUSE server and the command/event loop.
#pragma once

namespace rig::sim {

int run_simulator(int argc, char **argv);

} // namespace rig::sim
