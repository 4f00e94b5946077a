// SPDX-License-Identifier: BSD-3-Clause
// What the simulator checks and looks up before it changes anything.
#pragma once

#include "options/options.h"

#include <string>

namespace rig::sim {

using namespace protocol;

struct Tools {
    std::string busybox;     // the device's killall and /bin/sh
    std::string standin_exe; // modem-sim-standin, beside the simulator
};

// 0 when the simulator can go on, else the exit status, its line printed.
int preflight(const options::Options &opts, Tools &tools);

} // namespace rig::sim
