// SPDX-License-Identifier: BSD-3-Clause
// What the daemon is held to, on both benches.
#pragma once

namespace bench {

// How much less CPU per "0" report than a shell watchdog on the device's shells.
inline constexpr double kCpuTargetRatio = 5;
// The most CPU per report the daemon may take over the bare calls of the trivial reader: its parse
// and two formatted lines are small beside the calls.
inline constexpr double kCpuLimitRatio = 1.25;
// The system calls one "0" report cannot do without, and so the most the daemon may make.
inline constexpr double kCallsPerReport = 8;
struct CallFloor {
    const char *call;
    double per_report;
};
inline constexpr CallFloor kCallFloors[] = {{"lseek", 1}, {"read", 1},   {"write", 4},
                                            {"open", 1},  {"openat", 1}, {"close", 1}};
// The most the daemon may add to a restart's reaction over the system() floor, median and p99.
inline constexpr double kOverheadTargetMs = 0.3;
// The most the stripped aarch64 binary may weigh.
inline constexpr long kSizeTargetKib = 48;
// The most resident memory at its peak, idle and after the soak.
inline constexpr double kHwmTargetKib = 128;
// Its threads: main and watcher.
inline constexpr long kThreadTarget = 2;
// Idle, it wakes once per sleep of this long.
inline constexpr int kIdleSleepS = 10;

} // namespace bench
