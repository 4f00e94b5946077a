// SPDX-License-Identifier: BSD-3-Clause
// Whole files in for modem-device, with the line on stderr that says what failed.
#pragma once

#include <string>

namespace rig::device {

// PATH's bytes in DATA (common::read_file); false after a line on stderr (a directory or an
// unreadable file).
bool read_file(const std::string &path, std::string &data);

} // namespace rig::device
