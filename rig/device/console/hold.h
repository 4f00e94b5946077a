// SPDX-License-Identifier: BSD-3-Clause
// The hold where the host saves a booted machine: with modem.hold on the kernel command line
// (options/kernel_words.h) the guest's agent says held before it starts the services, and waits
// there for the host's go.
#pragma once

namespace rig::device {

// A line of the control port's that no command of the table is, so never the caller's.
inline constexpr char kGoLine[] = "go";

} // namespace rig::device
