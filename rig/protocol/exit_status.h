// SPDX-License-Identifier: BSD-3-Clause
// The devices' exit statuses that their callers act on.
#pragma once

namespace rig::protocol {

inline constexpr int kUsageError = 2;
// The machine lacks what the device needs, or the device cannot do what was asked: tests skip.
inline constexpr int kCannotRun = 77;

} // namespace rig::protocol
