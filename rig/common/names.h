// SPDX-License-Identifier: BSD-3-Clause
// errno and signal names as they appear in commands and events.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rig::common {

inline constexpr size_t kDecimalDigits = 9;

// A whole decimal number of 1 to kDecimalDigits digits; -1 for any other text.
int decimal_number(std::string_view text);

// "EIO" or a decimal number; -1 when unknown.
int errno_from_name(std::string_view name);
std::string errno_name(int err);

// "TERM", "SIGTERM" or a decimal number; -1 when unknown.
int signal_from_name(std::string_view name);
std::string signal_name(int sig);

// A wait status as "exit N" or "signal NAME".
std::string status_text(int wstatus);

// What is at PATH, not following a symlink: "absent", or "present <file/dir/symlink/chardev/
// other> <size>", as kmsg-check answers it.
std::string path_state_text(const std::string &path);

} // namespace rig::common
