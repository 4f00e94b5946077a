// SPDX-License-Identifier: BSD-3-Clause
// The benchmark's output: its tables printed, and written as CSV.
#pragma once

#include <string>

#include "figures.h"
#include "plan.h"
#include "rows.h"

namespace bench {

// The table with its columns aligned.
void print_table(const Table &table);
// What each run was made of.
void print_run_sizes(const Config &cfg);
// The subject table as subjects.csv beside cfg.csv, the figure table as cfg.csv, and the raw rows
// both are made from as raw.csv beside them.
void write_tables(const Config &cfg, const RawRows &raw, const Table &subjects,
                  const Table &figures);

} // namespace bench
