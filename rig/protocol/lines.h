// SPDX-License-Identifier: BSD-3-Clause
// Splits a byte stream into lines, keeping an unfinished line until its newline comes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rig::protocol {

struct LineBuffer {
    std::string partial;
    bool dropping = false; // the current line grew past the longest: dropped up to its newline
};

// Appends data and returns the lines it completed, without their '\n'.
std::vector<std::string> take_lines(LineBuffer &buf, const char *data, size_t size);

// The longest command line; a longer one is dropped whole with one error.
inline constexpr size_t kLongestCommand = size_t{1} << 20;
inline constexpr char kCommandTooLong[] = "command line longer than 1 MiB dropped";

// A command line, or a line dropped for its length.
struct CommandLine {
    std::string text;
    bool too_long = false;
};

// As take_lines, but a line longer than kLongestCommand gives one too_long entry, in its place,
// once it has ended or grown past the limit, and none of its bytes.
std::vector<CommandLine> take_command_lines(LineBuffer &buf, const char *data, size_t size);

} // namespace rig::protocol
