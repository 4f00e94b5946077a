// SPDX-License-Identifier: BSD-3-Clause
// Every subject the two benches measure, declared once: its name (a row of the tables, and the key
// of the booted device bench's CSV), what it is, and how each bench starts it. Plain constant data,
// so that the device bench's guest side, cross-built on its own, includes it too.
#pragma once

#include <cstddef>

namespace bench {

// daemon: the native build, whose books are kept strictly; emulated: the shipped aarch64 build
// under qemu; trivial: the daemon's calls per report with fixed text, and no recovery; floor: a
// program that does only the recovery, and writes no traces to count reports by; peer: a shell
// watchdog on the device's shells; reference: a shell the device lacks.
enum class Kind { daemon, emulated, trivial, floor, peer, reference };

// A floor reads no "0" report worth timing; the trivial reader has no recovery.
constexpr bool takes_reports(Kind kind)
{
    return kind != Kind::floor;
}
constexpr bool takes_restarts(Kind kind)
{
    return kind != Kind::trivial;
}

// The subjects the figures compare the others with.
inline constexpr char kDaemonSubject[] = "daemon";
inline constexpr char kEmulatedSubject[] = "daemon, aarch64 under qemu";
inline constexpr char kTrivialSubject[] = "trivial reader";
inline constexpr char kFloorSystemSubject[] = "floor: system()";
inline constexpr char kFloorSpawnSubject[] = "floor: spawned";

// How one bench starts a subject, word by word; no words: that bench does not measure it. A word
// "@NAME" is a file the bench puts in place: "@daemon" the daemon (on the booted device, the one
// its init starts), "@target" the shipped aarch64 build, "@peer.sh" bench/peer.sh, any other one
// of the bench's own programs (bench/NAME.cpp with '-' for '_', built for each bench).
inline constexpr size_t kMaxCommandWords = 4;
struct Command {
    const char *words[kMaxCommandWords];
};

struct SubjectRow {
    const char *name;
    Kind kind;
    Command host;   // on the simulated device (scripts/bench)
    Command device; // on the booted device (scripts/bench --device), whose only shell is BusyBox's
};

// In the order each run takes them.
inline constexpr SubjectRow kSubjectRows[] = {
    {kDaemonSubject, Kind::daemon, {{"@daemon"}}, {{"@daemon"}}},
    {kEmulatedSubject, Kind::emulated, {{"qemu-aarch64-static", "@target"}}, {}},
    {kTrivialSubject, Kind::trivial, {{"@trivial-reader"}}, {{"@trivial-reader"}}},
    {kFloorSystemSubject, Kind::floor, {{"@floor-system"}}, {{"@floor-system"}}},
    {kFloorSpawnSubject, Kind::floor, {{"@floor-spawn"}}, {{"@floor-spawn"}}},
    {"peer: dash, dd", Kind::peer, {{"/usr/bin/dash", "@peer.sh", "dd"}}, {}},
    {"peer: busybox sh, dd", Kind::peer, {{"/bin/busybox", "sh", "@peer.sh", "dd"}}, {}},
    // The device's dd is BusyBox's.
    {"peer: busybox sh, busybox dd",
     Kind::peer,
     {{"/bin/busybox", "sh", "@peer.sh", "busybox-dd"}},
     {{"/bin/sh", "@peer.sh", "dd"}}},
    {"peer: busybox sh, read -n 10",
     Kind::peer,
     {{"/bin/busybox", "sh", "@peer.sh", "read-n"}},
     {{"/bin/sh", "@peer.sh", "read-n"}}},
    {"reference: bash, read -N 10", Kind::reference, {{"/usr/bin/bash", "@peer.sh", "read-N"}}, {}},
};

// The prefix of a word that names one of the bench's own files.
inline constexpr char kOwnFileMark = '@';

} // namespace bench
