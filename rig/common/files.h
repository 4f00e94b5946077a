// SPDX-License-Identifier: BSD-3-Clause
// Whole files in, a /proc or sysfs file too (whose size is known only once it is read), and
// whole texts out: plain reads and writes, never an exception; the caller says what failed.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace rig::common {

// The bytes of PATH; none, with errno set, when it cannot be opened or read to its end.
std::optional<std::string> read_file(const std::string &path);

// Writes all of DATA to FD; false with errno set, for the caller to say what it was writing.
bool write_all(int fd, const std::string &data);

// The name PID runs under, /proc/PID/comm without its newline; "" once it has gone.
std::string comm_of(pid_t pid);

} // namespace rig::common
