// SPDX-License-Identifier: BSD-3-Clause
// The hold where the host saves a booted machine: with this word on the kernel command line the
// guest's agent says held before it starts the services, and waits there for the host's go.
#pragma once

namespace rig::device {

inline constexpr char kHoldOption[] = "modem.hold=";
// A line of the control port's that no command of the table is, so never the caller's.
inline constexpr char kGoLine[] = "go";

} // namespace rig::device
