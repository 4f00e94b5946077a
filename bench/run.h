// SPDX-License-Identifier: BSD-3-Clause
// Running the benchmark: every subject run after run, the daemon's soaks, and the size of the
// shipped binary.
#pragma once

#include <vector>

#include "figures.h"
#include "plan.h"
#include "soak.h"

namespace bench {

// All the benchmark measured.
struct Results {
    RawRows raw;            // what both benches' tables show
    std::vector<Runs> runs; // the rest, one per subject, in the order of the subjects
    SoakResult faults_soak;
    SoakResult without_killall_soak;
    long stripped_size = -1; // of the aarch64 binary, in bytes; -1 when strip failed
};

// Runs every subject cfg.runs times, then the soaks; false when the simulated device cannot run
// on this machine.
bool run_benchmark(const Config &cfg, const std::vector<Subject> &subjects, Results &results);

} // namespace bench
