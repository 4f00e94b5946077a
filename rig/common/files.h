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

// Appends what FD gives to DATA until its end; false, with errno set, when a read fails or,
// with WAIT_MS not -1, when nothing comes for WAIT_MS (ETIMEDOUT). What was read stays in DATA.
bool read_to_end(int fd, std::string &data, int wait_ms = -1);

// Writes all of DATA to FD; false with errno set, for the caller to say what it was writing.
bool write_all(int fd, const std::string &data);

// The name PID runs under, /proc/PID/comm without its newline; "" once it has gone.
std::string comm_of(pid_t pid);

} // namespace rig::common
