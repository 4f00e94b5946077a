// SPDX-License-Identifier: BSD-3-Clause
// The booted device bench's raw rows (run,subject,figure,value), as the guest writes them: read,
// checked against the subjects it measures, and taken run by run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stats.h"
#include "subject_table.h"

namespace bench {

// figure -> run -> values, per subject.
using RawRuns = std::map<int, Values>;
using RawFigures = std::map<std::string, RawRuns>;

struct RawRows {
    std::vector<std::string> order; // subjects as the guest measured them
    std::map<std::string, RawFigures> subjects;
    int runs = 0;
};

// The subjects the booted device bench measures, in its order.
std::vector<const SubjectRow *> device_subjects();

// The rows of the file; false after a tagged line on a bad row, a subject the booted device does
// not measure, or one it does without rows.
bool read_raw_rows(const std::string &path, RawRows &rows);

// One subject's figure in one run, reduced to a number (its value, median or p99).
using Reduce = std::function<double(const Values &)>;
double first_value(const Values &values);
double p99(const Values &values);

// The figure of each run, reduced; none when the subject has no such figure.
Values per_run(const RawRows &rows, const std::string &subject, const std::string &figure,
               const Reduce &reduce);

} // namespace bench
