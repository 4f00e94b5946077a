// SPDX-License-Identifier: BSD-3-Clause
// The stand-ins' datagrams, relayed as they came; a service's or the voice server's start noted.
#pragma once

#include "agent.h"

namespace rig::device {

void read_datagrams(const Relayed &relayed, Services &services);

} // namespace rig::device
