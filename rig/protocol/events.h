// SPDX-License-Identifier: BSD-3-Clause
// A device's event stream on stdout, timestamped, or readable with a prompt.
#pragma once

#include "out_event.h"

#include <cstdint>
#include <string>

namespace rig::protocol {

void events_init(bool interactive);
int64_t usec_since_start();
// Writes "<usec> <kind> <payload>" as one line (payload already escaped).
void emit(const std::string &kind, const std::string &payload);
void emit(const OutEvent &event);
// Shows the interactive prompt again after input was read.
void prompt();

} // namespace rig::protocol
