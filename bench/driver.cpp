// SPDX-License-Identifier: BSD-3-Clause
// The benchmark: the daemon and the shell peer side by side on the simulated device, several runs
// each, one table of medians (printed and written as CSV), then the soaks with and without faults.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "output.h"
#include "plan.h"
#include "rows.h"
#include "run.h"

namespace {

// The simulator's status where this machine cannot run it; scripts/bench passes it on.
constexpr int kCannotRunHere = 77;

// A subject that stopped short in any run (its reason was told then) leaves figures no one
// measured: the bench has failed, whatever the tables show.
bool every_subject_ran(const std::vector<bench::Subject> &subjects, const bench::Results &results)
{
    bool all = true;
    for (size_t s = 0; s < subjects.size(); ++s) {
        const bench::Runs &runs = results.runs[s];
        if (std::any_of(runs.begin(), runs.end(),
                        [](const bench::RunFigures &f) { return !f.why.empty(); })) {
            std::fprintf(stderr, "bench: failed: %s did not run to the end\n",
                         subjects[s].name.c_str());
            all = false;
        }
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    bench::Config cfg;
    if (!bench::parse_config(argc, argv, cfg))
        return bench::usage();
    std::vector<bench::Subject> subjects;
    bench::ComparedSubjects compared;
    if (!bench::make_subjects(cfg, subjects) || !bench::find_compared(subjects, compared))
        return 2;
    bench::Results results;
    if (!bench::run_benchmark(cfg, subjects, results))
        return kCannotRunHere;
    const bench::Table subject_rows = bench::subject_table(subjects, results);
    const bench::Table figure_rows = bench::figure_table(cfg, compared, results);
    bench::print_table(subject_rows);
    std::printf("\n");
    bench::print_table(figure_rows);
    bench::print_run_sizes(cfg);
    bench::write_tables(cfg, results.raw, subject_rows, figure_rows);
    const bool ran = every_subject_ran(subjects, results);
    return ran && bench::soaks_passed(compared, results) ? 0 : 1;
}
