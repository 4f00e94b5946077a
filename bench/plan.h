// SPDX-License-Identifier: BSD-3-Clause
// What the benchmark runs: its settings, the watchdogs it compares and the soaks, and the figures
// each run of a watchdog gives.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soak.h"
#include "stats.h"
#include "subject_table.h"

namespace bench {

struct Config {
    int runs = 3;
    size_t reports = 100000;
    size_t peer_reports = 10000;
    size_t emulated_reports = 10000;
    size_t strace_reports = 10000;
    size_t peer_strace_reports = 1000;
    size_t restarts = 1000;
    size_t peer_restarts = 300; // peers' and the emulated build's: shown, held to no target
    int idle_s = 30;
    size_t fault_cycles = 100;
    size_t zeros_per_cycle = 1000;
    bool busybox = true;
    std::string daemon = "build/musl-native/modem-watchdog";
    std::string target = "build/target/modem-watchdog";
    std::string programs = "build/host/bench/programs"; // the trivial reader and the floors
    std::string peer = "bench/peer.sh";
    std::string csv = "build/bench/results.csv";
    std::string strip = "aarch64-linux-gnu-strip";
};

struct Subject {
    std::string name;
    std::vector<std::string> command;
    Kind kind;
    size_t reports;        // "0" reports timed for CPU; none for a floor
    size_t strace_reports; // "0" reports under strace; 0: not counted
    size_t restarts;
};

// What one run of one subject gave besides its raw rows (figures.h).
struct RunFigures {
    std::string why; // empty when the run completed
    std::map<std::string, double> per_call;
    size_t restarts_complete = 0;
    long hwm_idle = -1, hwm_end = -1, rss_start = -1, rss_end = -1, fds_start = -1, fds_end = -1;
    long threads_idle = -1, threads_end = -1, wakeups = -1;
    std::vector<std::string> soak_failures;
};

// One subject's runs, in the order they ran.
using Runs = std::vector<RunFigures>;
// One figure of a run.
using Get = std::function<double(const RunFigures &)>;

// The settings from the command line; false on an option it does not know.
bool parse_config(int argc, char **argv, Config &cfg);
// Prints the options and returns the status of a wrong command line.
int usage();
// Every watchdog and floor this bench measures, in the order each run takes them; false after a
// tagged line naming a file one of them needs that is not there.
bool make_subjects(const Config &cfg, std::vector<Subject> &subjects);

// The daemon's soaks after the runs: faults mixed in among "0" reports, and no killall at all.
SoakPlan faults_soak_plan(const Config &cfg);
SoakPlan without_killall_soak_plan(const Config &cfg);

} // namespace bench
