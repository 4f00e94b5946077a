// SPDX-License-Identifier: BSD-3-Clause
// The booted device's part of the protocol's commands, carried out in the guest.
#pragma once

#include "agent.h"
#include "protocol/dispatch.h"

namespace rig::device {

// Works on AGENT, which must outlive it; ATTR_PRESENT: the stand-in driver is loaded.
protocol::Backend guest_backend(Agent &agent, bool attr_present);

} // namespace rig::device
