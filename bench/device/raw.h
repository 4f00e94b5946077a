// SPDX-License-Identifier: BSD-3-Clause
// The booted device bench's raw rows (run,subject,figure,value), as the guest writes them: read,
// checked against the subjects it measures, and taken run by run.
#pragma once

#include <string>
#include <vector>

#include "figures.h"
#include "subject_table.h"

namespace bench {

// The subjects the booted device bench measures, in its order.
std::vector<const SubjectRow *> device_subjects();

// The rows of the file; false after a tagged line on a bad row, a subject the booted device does
// not measure, or one it does without rows.
bool read_raw_rows(const std::string &path, RawRows &rows);

} // namespace bench
