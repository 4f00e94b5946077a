// SPDX-License-Identifier: BSD-3-Clause
// Both benches' one data model: raw rows (run, subject, figure, value), and the one list of the
// figures taken from them, each with its one name and the target that judges it, which both
// benches' tables show.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stats.h"
#include "subject_table.h"
#include "targets.h"

namespace bench {

// The raw figures, as both benches write them: one value per run, or one per restart.
inline constexpr char kCpuUs[] = "cpu_us";         // CPU per "0" report
inline constexpr char kWallUs[] = "wall_us";       // wall time per "0" report
inline constexpr char kSimCpuUs[] = "sim_cpu_us";  // the simulator's CPU per "0" report
inline constexpr char kSyscalls[] = "syscalls";    // system calls per "0" report
inline constexpr char kKillallMs[] = "first_ms";   // a restart: report to first killall running
inline constexpr char kServiceMs[] = "service_ms"; // a restart: report to first service end
inline constexpr char kVoiceMs[] = "voice_ms";     // a restart: report to voice server start

// figure -> run (from 1) -> values, per subject.
using RawRuns = std::map<int, Values>;
using RawFigures = std::map<std::string, RawRuns>;

struct RawRows {
    std::vector<std::string> order; // subjects as they were measured
    std::map<std::string, RawFigures> subjects;
    int runs = 0;
};

void add_raw(RawRows &rows, int run, const std::string &subject, const std::string &figure,
             double value);
// As CSV: the header, then one line per value.
bool write_raw_rows(const std::string &path, const RawRows &rows);

// What one run's values of a figure come to.
enum class Reduce { value, median, p99 };

// The figure in runs 1 to rows.runs, reduced; NaN for a run without it, none at all when the
// subject never had it.
Values per_run(const RawRows &rows, const std::string &subject, const std::string &figure,
               Reduce reduce);
// Its median over the runs.
double over_runs(const RawRows &rows, const std::string &subject, const std::string &figure,
                 Reduce reduce);

enum class Combine { alone, ratio, difference };

// A subject that stands for every shell watchdog, each a figure of its own, named in its place.
inline constexpr char kEachPeer[] = "{peer}";

// One figure: subject a's raw figure, each run reduced, alone or against subject b's in the same
// run (the runs take turns, so run i of each shares the machine's load); judged by target when
// there is one.
struct FigureRow {
    const char *name;
    const char *a;
    const char *b;
    const char *raw;
    Reduce reduce;
    Combine combine;
    const Target *target;
};

// Every figure both benches take, in the order the tables show them; one whose subjects or raw
// figure a bench does not have is not in its table. A reaction ("report to") is timed from the
// report read on the simulated device and from the report posted on the booted one.
inline constexpr FigureRow kFigureRows[] = {
    {"CPU per \"0\" report, {peer} / daemon", kEachPeer, kDaemonSubject, kCpuUs, Reduce::value,
     Combine::ratio, &kShellCpuTarget},
    {"CPU per \"0\" report, daemon / trivial reader", kDaemonSubject, kTrivialSubject, kCpuUs,
     Reduce::value, Combine::ratio, &kTrivialCpuTarget},
    {"CPU per \"0\" report, aarch64 under qemu / native", kEmulatedSubject, kDaemonSubject, kCpuUs,
     Reduce::value, Combine::ratio, nullptr},
    {"system calls per \"0\" report", kDaemonSubject, nullptr, kSyscalls, Reduce::value,
     Combine::alone, &kCallsTarget},
    {"restart: report to first killall running, median, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kKillallMs, Reduce::median, Combine::ratio, &kReactionTarget},
    {"restart: report to first killall running, median, daemon - floor system() (ms)",
     kDaemonSubject, kFloorSystemSubject, kKillallMs, Reduce::median, Combine::difference, nullptr},
    {"restart: report to first killall running, p99, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kKillallMs, Reduce::p99, Combine::ratio, &kReactionTarget},
    {"restart: report to first killall running, p99, daemon - floor system() (ms)", kDaemonSubject,
     kFloorSystemSubject, kKillallMs, Reduce::p99, Combine::difference, nullptr},
    {"restart: report to first killall running, median, floor system() - floor spawned (ms)",
     kFloorSystemSubject, kFloorSpawnSubject, kKillallMs, Reduce::median, Combine::difference,
     nullptr},
    {"restart: report to first killall running, median, aarch64 under qemu / native",
     kEmulatedSubject, kDaemonSubject, kKillallMs, Reduce::median, Combine::ratio, nullptr},
    {"restart: report to first service end, median, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kServiceMs, Reduce::median, Combine::ratio, &kReactionTarget},
    {"restart: report to first service end, median, daemon - floor system() (ms)", kDaemonSubject,
     kFloorSystemSubject, kServiceMs, Reduce::median, Combine::difference, nullptr},
    {"restart: report to first service end, p99, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kServiceMs, Reduce::p99, Combine::ratio, &kReactionTarget},
    {"restart: report to first service end, p99, daemon - floor system() (ms)", kDaemonSubject,
     kFloorSystemSubject, kServiceMs, Reduce::p99, Combine::difference, nullptr},
    {"restart: report to first service end, median, floor system() - floor spawned (ms)",
     kFloorSystemSubject, kFloorSpawnSubject, kServiceMs, Reduce::median, Combine::difference,
     nullptr},
    {"restart: report to first service end, median, aarch64 under qemu / native", kEmulatedSubject,
     kDaemonSubject, kServiceMs, Reduce::median, Combine::ratio, nullptr},
    {"restart: report to voice server start, median, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kVoiceMs, Reduce::median, Combine::ratio, &kReactionTarget},
    {"restart: report to voice server start, median, daemon - floor system() (ms)", kDaemonSubject,
     kFloorSystemSubject, kVoiceMs, Reduce::median, Combine::difference, nullptr},
    {"restart: report to voice server start, p99, daemon / floor system()", kDaemonSubject,
     kFloorSystemSubject, kVoiceMs, Reduce::p99, Combine::ratio, &kReactionTarget},
    {"restart: report to voice server start, p99, daemon - floor system() (ms)", kDaemonSubject,
     kFloorSystemSubject, kVoiceMs, Reduce::p99, Combine::difference, nullptr},
    {"restart: report to voice server start, median, floor system() - floor spawned (ms)",
     kFloorSystemSubject, kFloorSpawnSubject, kVoiceMs, Reduce::median, Combine::difference,
     nullptr},
    {"restart: report to voice server start, median, aarch64 under qemu / native", kEmulatedSubject,
     kDaemonSubject, kVoiceMs, Reduce::median, Combine::ratio, nullptr},
    {"restart: report to voice server start, median, {peer} / daemon", kEachPeer, kDaemonSubject,
     kVoiceMs, Reduce::median, Combine::ratio, nullptr},
};

// One figure of the list as a bench measured it.
struct Figure {
    std::string name;
    std::string a, b; // its subjects; b empty when a stands alone
    const char *raw;
    Values runs;               // the figure in each run
    double a_median, b_median; // over the runs of each subject's reduced raw figure
    const Target *target;      // none: shown, not held
    bool difference;
};

// The list's figures that these rows have, each peer of "{peer}" among the subjects on a row of
// its own, in the list's order.
std::vector<Figure> figures(const RawRows &rows);

// Its value (the median run, with its sign for a difference), target and verdict as tables show
// them; the last two empty without a target.
std::string value_text(const Figure &figure);
std::string target_text(const Figure &figure);
std::string verdict(const Figure &figure);

} // namespace bench
