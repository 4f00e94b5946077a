// SPDX-License-Identifier: BSD-3-Clause
// The per-boot initramfs: the base image with the daemon under test appended.
#pragma once

#include <string>

namespace rig::device {

// Returns a memory file holding base's bytes, then a newc archive holding daemon as
// /usr/sbin/modem-watchdog; nothing on disk is left to remove however the run ends. The kernel
// unpacks concatenated archives in order, so the appended binary is the one that boots. The file
// is inherited across exec; BYTES is left holding what it holds. On failure prints one tagged
// line and returns -1.
int make_initrd(const std::string &base, const std::string &daemon, std::string &bytes);

} // namespace rig::device
