// SPDX-License-Identifier: BSD-3-Clause
// What the daemon is held to, on both benches.
#pragma once

namespace bench {

// How much less CPU per "0" report than a shell watchdog on the device's shells.
inline constexpr double cpu_target_ratio = 5;
// The most CPU per report the daemon may take over the bare calls of the trivial reader: its parse
// and two formatted lines are small beside the calls.
inline constexpr double cpu_limit_ratio = 1.25;
// The system calls one "0" report cannot do without, and so the most the daemon may make.
inline constexpr double calls_per_report = 8;
struct CallFloor {
    const char *call;
    double per_report;
};
inline constexpr CallFloor call_floors[] = {{"lseek", 1}, {"read", 1},   {"write", 4},
                                            {"open", 1},  {"openat", 1}, {"close", 1}};
// The most the daemon may add to a restart's reaction over the system() floor, median and p99.
inline constexpr double overhead_target_ms = 0.3;
// The most the stripped aarch64 binary may weigh.
inline constexpr long size_target_kib = 48;
// The most resident memory at its peak, idle and after the soak.
inline constexpr double hwm_target_kib = 128;
// Its threads: main and watcher.
inline constexpr long thread_target = 2;
// Idle, it wakes once per sleep of this long.
inline constexpr int idle_sleep_s = 10;

} // namespace bench
