// SPDX-License-Identifier: BSD-3-Clause
// The booted device bench's tables, from the guest's rows (run,subject,figure,value): each
// subject's figures as medians over the runs, then every ratio and difference taken run by run
// with its spread and its target. Prints both as Markdown and writes, into OUT_DIR, subjects.csv,
// results.csv and the data the pictures are drawn from (cpu.dat, first.dat, voice.dat).
//   device-bench-table RAW_CSV OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "raw.h"
#include "stats.h"

namespace {

using bench::fixed;
using bench::median;
using bench::over_runs;
using bench::per_run;
using bench::Reduce;
using bench::Values;
using Rows = bench::RawRows;

void subjects_table(const Rows &rows, std::ofstream &csv)
{
    std::printf(
        "| subject | CPU per \"0\" report (us) | wall per report (us) | system calls per report "
        "| report to first killall, median / p99 (ms) | report to voice server start, median / "
        "p99 (ms) |\n|---|---|---|---|---|---|\n");
    csv << "subject,cpu_us,wall_us,syscalls,first_median_ms,first_p99_ms,voice_median_ms,"
           "voice_p99_ms\n";
    for (const std::string &subject : rows.order) {
        const double cpu = over_runs(rows, subject, bench::kCpuUs, Reduce::value);
        const double wall = over_runs(rows, subject, bench::kWallUs, Reduce::value);
        const double calls = over_runs(rows, subject, bench::kSyscalls, Reduce::value);
        const double fm = over_runs(rows, subject, bench::kKillallMs, Reduce::median);
        const double fp = over_runs(rows, subject, bench::kKillallMs, Reduce::p99);
        const double vm = over_runs(rows, subject, bench::kVoiceMs, Reduce::median);
        const double vp = over_runs(rows, subject, bench::kVoiceMs, Reduce::p99);
        std::printf("| %s | %s | %s | %s | %s / %s | %s / %s |\n", subject.c_str(),
                    fixed(cpu, 0).c_str(), fixed(wall, 0).c_str(), fixed(calls, 2).c_str(),
                    fixed(fm, 1).c_str(), fixed(fp, 1).c_str(), fixed(vm, 1).c_str(),
                    fixed(vp, 1).c_str());
        csv << '"' << subject << "\"," << cpu << ',' << wall << ',' << calls << ',' << fm << ','
            << fp << ',' << vm << ',' << vp << '\n';
    }
}

void results_table(const std::vector<bench::Figure> &all, std::ofstream &csv)
{
    std::printf("\n| figure | median run | per run: min / median / max | target | met |\n"
                "|---|---|---|---|---|\n");
    csv << "figure,median,min,max,target,met\n";
    for (const bench::Figure &f : all) {
        const Values runs = bench::known_values(f.runs);
        const double low = runs.empty() ? bench::kNan : runs.front();
        const double high = runs.empty() ? bench::kNan : runs.back();
        std::printf("| %s | %s | %s | %s | %s |\n", f.name.c_str(), bench::value_text(f).c_str(),
                    bench::spread(f.runs, 2, f.difference).c_str(), bench::target_text(f).c_str(),
                    bench::verdict(f).c_str());
        csv << '"' << f.name << "\"," << median(f.runs) << ',' << low << ',' << high << ",\""
            << bench::target_text(f) << "\"," << bench::verdict(f) << '\n';
    }
}

// cpu.dat: per subject measured on "0" reports, its median, least and most over the runs.
void cpu_data(const Rows &rows, std::ofstream &dat)
{
    for (const std::string &subject : rows.order) {
        const Values cpu =
            bench::known_values(per_run(rows, subject, bench::kCpuUs, Reduce::value));
        if (cpu.empty())
            continue;
        dat << '"' << subject << "\" " << median(cpu) << ' ' << cpu.front() << ' ' << cpu.back()
            << '\n';
    }
}

// One block per subject with restarts (gnuplot's index): its name, then every restart's time
// over all runs, sorted, beside the fraction of restarts at most that long.
void distribution_data(const Rows &rows, const std::string &figure, std::ofstream &dat)
{
    for (const std::string &subject : rows.order) {
        const auto &figures = rows.subjects.at(subject);
        const auto found = figures.find(figure);
        if (found == figures.end())
            continue;
        // Unlike in the tables, the restarts of all runs are pooled here, so a run with more
        // restarts has more weight in the curve.
        Values all;
        for (const auto &[run, values] : found->second)
            all.insert(all.end(), values.begin(), values.end());
        std::sort(all.begin(), all.end());
        // The empty second string gives the name line two columns, like the data lines after it.
        dat << '"' << subject << "\" \"\"\n";
        // k + 1 makes the last fraction exactly 1: four restarts get 0.25, 0.5, 0.75 and 1.
        for (size_t k = 0; k < all.size(); ++k)
            dat << all[k] << ' ' << static_cast<double>(k + 1) / static_cast<double>(all.size())
                << '\n';
        // gnuplot starts a new index after two blank lines; a single one would only break the line
        // within a block. Subjects skipped above take no index, so an index counts the blocks
        // written, not the subjects.
        dat << "\n\n";
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: device-bench-table RAW_CSV OUT_DIR\n");
        return 2;
    }
    Rows rows;
    if (!bench::read_raw_rows(argv[1], rows))
        return 1;
    const std::string dir = argv[2];
    std::ofstream subjects(dir + "/subjects.csv");
    std::ofstream results_csv(dir + "/results.csv");
    std::ofstream cpu(dir + "/cpu.dat");
    std::ofstream first(dir + "/first.dat");
    std::ofstream voice(dir + "/voice.dat");
    subjects_table(rows, subjects);
    results_table(bench::figures(rows), results_csv);
    cpu_data(rows, cpu);
    distribution_data(rows, bench::kKillallMs, first);
    distribution_data(rows, bench::kVoiceMs, voice);
    std::printf("\n%d run(s), medians over the runs\n", rows.runs);
    for (std::ofstream *file : {&subjects, &results_csv, &cpu, &first, &voice}) {
        file->close();
        if (!*file) {
            std::fprintf(stderr, "device-bench-table: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
