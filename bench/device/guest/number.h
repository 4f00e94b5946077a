// SPDX-License-Identifier: BSD-3-Clause
// Numbers read from /proc and the command line, where a text that is not one is a fault, never 0.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace device_bench {

// The decimal number that is the whole of text; false when text is anything else or out of range.
bool parse_number(const std::string &text, int64_t &value);

// The pid that text names, or -1 when text is not a pid (as most of /proc's names are not).
pid_t parse_pid(const std::string &text);

} // namespace device_bench
