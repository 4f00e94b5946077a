// SPDX-License-Identifier: BSD-3-Clause
// The stand-in driver's events and the kernel log's user records, relayed as events.
#pragma once

#include "agent.h"

namespace rig::device {

void read_driver(Relayed &relayed);
// Also called for a kernel log write, which may find it closed since the poll.
void read_kmsg(Relayed &relayed);
void read_kmsg_writes(Relayed &relayed);

} // namespace rig::device
