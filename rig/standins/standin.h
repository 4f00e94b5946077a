// SPDX-License-Identifier: BSD-3-Clause
// Stand-in programs the simulator runs under the names the daemon expects.
#pragma once

namespace rig::standins {

// Runs the stand-in named by argv[0]'s basename; returns -1 when that name is no stand-in.
int run_standin(int argc, char **argv);

} // namespace rig::standins
