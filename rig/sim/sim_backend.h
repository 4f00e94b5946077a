// SPDX-License-Identifier: BSD-3-Clause
// The simulated device's part of the protocol's commands.
#pragma once

#include "protocol/dispatch.h"
#include "session.h"

namespace rig::sim {

using namespace protocol;

// Works on SESSION, which must outlive it.
Backend sim_backend(Session &session);

} // namespace rig::sim
