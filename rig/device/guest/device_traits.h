// SPDX-License-Identifier: BSD-3-Clause
// What the booted device declares of itself, for its host program and its guest agent alike.
#pragma once

#include "protocol/traits.h"

namespace modem_device {

const modem_sim::DeviceTraits &device_traits();

} // namespace modem_device
