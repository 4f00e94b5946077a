// SPDX-License-Identifier: BSD-3-Clause
// The benchmark's two tables, from what it measured: one row per subject, and one per figure held
// to its target.
#pragma once

#include <string>
#include <vector>

#include "plan.h"
#include "run.h"

namespace bench {

struct Table {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> rows;
};

// Where the subjects the figures compare with are among the subjects.
struct ComparedSubjects {
    size_t daemon = 0;
    size_t emulated = 0;
    size_t trivial = 0;
    size_t floor_system = 0;
    size_t floor_spawn = 0;
};
// Finds them by name; false after a tagged line naming the first one missing.
bool find_compared(const std::vector<Subject> &subjects, ComparedSubjects &found);

// What each watchdog and floor did, medians over the runs.
Table subject_table(const std::vector<Subject> &subjects, const Results &results);
// The figures of the one list (figures.h), then this bench's own: each against what it is
// compared with, its spread over the runs and its target.
Table figure_table(const Config &cfg, const ComparedSubjects &found, const Results &results);
// Whether the daemon lost nothing in any run or soak.
bool soaks_passed(const ComparedSubjects &found, const Results &results);

} // namespace bench
