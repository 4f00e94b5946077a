// SPDX-License-Identifier: BSD-3-Clause
#include "cannot_run.h"

#include "protocol/devices.h"
#include "protocol/exit_status.h"

#include <cstring>

namespace rig::sim {

using namespace protocol;

int cannot_run(const std::string &what, int err)
{
    return protocol::cannot_run(simulated_device().program, what + ": " + std::strerror(err));
}

} // namespace rig::sim
