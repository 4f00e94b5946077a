// SPDX-License-Identifier: BSD-3-Clause
// Splits a byte stream into lines, keeping an unfinished line until its newline comes.
#pragma once

#include <string>
#include <vector>

namespace modem_sim {

struct LineBuffer {
    std::string partial;
};

// Appends data and returns the lines it completed, without their '\n'.
std::vector<std::string> take_lines(LineBuffer &buf, const char *data, size_t size);

} // namespace modem_sim
