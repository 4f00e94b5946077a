// SPDX-License-Identifier: BSD-3-Clause
// What a person types at the interactive prompt, as the command it stands for.
#pragma once

#include <string>
#include <string_view>

namespace rig::protocol {

// A few words are commands ("empty", "error EIO", "restart", "kmsg refuse", "signal TERM",
// "run ls", "quit"); any other text is a report, posted with a newline.
std::string typed_command(std::string_view typed);

} // namespace rig::protocol
