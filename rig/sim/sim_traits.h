// SPDX-License-Identifier: BSD-3-Clause
// What the simulated device declares of itself.
#pragma once

#include "protocol/traits.h"

namespace modem_sim {

const DeviceTraits &sim_traits();

} // namespace modem_sim
