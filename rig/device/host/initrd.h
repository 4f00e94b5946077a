// SPDX-License-Identifier: BSD-3-Clause
// The per-boot initramfs: the base image with the daemon under test appended.
#pragma once

#include <string>

namespace modem_device {

// Writes base's bytes, then a newc archive holding daemon as /usr/sbin/modem-watchdog, to out.
// The kernel unpacks concatenated archives in order, so the appended binary is the one that
// boots. On failure prints one tagged line and returns false.
bool write_initrd(const std::string &base, const std::string &daemon, const std::string &out);

} // namespace modem_device
