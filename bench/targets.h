// SPDX-License-Identifier: BSD-3-Clause
// What the daemon is held to, on both benches and in the tests of the shipped binary: one row per
// target, judged by judge.h alone.
#pragma once

namespace bench {

enum class Compare { at_least, at_most, exactly };

struct Target {
    const char *figure;
    Compare compare;
    double limit;
    // A figure is judged as the tables show it: rounded to this many decimals.
    int digits;
};

// CPU per "0" report: a shell watchdog on the device's shells over the daemon.
inline constexpr Target kShellCpuTarget{"CPU per \"0\" report, shell watchdog / daemon",
                                        Compare::at_least, 5, 2};
// The daemon over the bare calls of the trivial reader: its parse and two formatted lines are
// small beside the calls.
inline constexpr Target kTrivialCpuTarget{"CPU per \"0\" report, daemon / trivial reader",
                                          Compare::at_most, 1.25, 2};
// The system calls one "0" report cannot do without.
inline constexpr Target kCallsTarget{"system calls per \"0\" report", Compare::at_most, 8, 2};
// A restart's reaction, median and p99, over the system() floor's in the same run: the daemon's
// traces before its first command (+0.2 ms over the floor's 1.1 to 1.7 ms on the simulated
// device) with room to spare, as a ratio, so that a loaded machine, which slows the floor alike,
// leaves it standing.
inline constexpr Target kReactionTarget{"restart reaction, daemon / floor system()",
                                        Compare::at_most, 1.25, 2};
inline constexpr Target kSizeTarget{"stripped size, aarch64 (KiB)", Compare::at_most, 48, 1};
// Peak resident memory, idle and after restarts.
inline constexpr Target kResidentTarget{"peak resident memory (KiB)", Compare::at_most, 128, 0};
// Main and watcher.
inline constexpr Target kThreadsTarget{"threads", Compare::exactly, 2, 0};
// Idle, it wakes once per sleep of kIdleSleepS.
inline constexpr Target kWakeupsTarget{"wake-ups over 30 s idle", Compare::at_most, 3, 0};
inline constexpr int kIdleWindowS = 30;
inline constexpr int kIdleSleepS = 10;

// Each call of a "0" report, at most this often.
struct CallFloor {
    const char *call;
    double per_report;
};
inline constexpr CallFloor kCallFloors[] = {{"lseek", 1}, {"read", 1},   {"write", 4},
                                            {"open", 1},  {"openat", 1}, {"close", 1}};

} // namespace bench
