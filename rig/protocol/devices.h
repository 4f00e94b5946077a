// SPDX-License-Identifier: BSD-3-Clause
// What each device declares of itself, for its programs and the tests alike.
#pragma once

#include "traits.h"

namespace rig::protocol {

const DeviceTraits &simulated_device();
const DeviceTraits &booted_device();

} // namespace rig::protocol
