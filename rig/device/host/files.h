// SPDX-License-Identifier: BSD-3-Clause
// Whole files in and out for modem-device: plain reads and writes, never an exception.
#pragma once

#include <string>

namespace rig::device {

// PATH's bytes in DATA (common::read_file); false after a line on stderr (a directory or an
// unreadable file).
bool read_file(const std::string &path, std::string &data);

// Writes all of DATA to FD; false with errno set, for the caller to say what it was writing.
bool write_all(int fd, const std::string &data);

} // namespace rig::device
