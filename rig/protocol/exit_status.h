// SPDX-License-Identifier: BSD-3-Clause
// The devices' exit statuses that their callers act on.
#pragma once

#include <string>

namespace rig::protocol {

inline constexpr int kUsageError = 2;
// The machine lacks what the device needs, or the device cannot do what was asked: tests skip.
inline constexpr int kCannotRun = 77;

// The one line for what the machine lacks, "PROGRAM: cannot run: WHY" on stderr; kCannotRun.
int cannot_run(const std::string &program, const std::string &why);

} // namespace rig::protocol
