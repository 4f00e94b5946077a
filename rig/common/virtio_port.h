// SPDX-License-Identifier: BSD-3-Clause
// A guest's virtio serial port by the name the host gave it (qemu's virtserialport name=).
#pragma once

#include <string>

namespace rig::common {

// The device node of the port named NAME, such as /dev/vport0p1; "" when there is none.
std::string virtio_port_node(const std::string &name);

} // namespace rig::common
