// SPDX-License-Identifier: BSD-3-Clause
// What each device declares of itself, for its programs and the tests alike.
#pragma once

#include "traits.h"

namespace modem_sim {

const DeviceTraits &simulated_device();
const DeviceTraits &booted_device();

} // namespace modem_sim
