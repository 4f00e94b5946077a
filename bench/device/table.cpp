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

#include "judge.h"
#include "raw.h"
#include "stats.h"

namespace {

using bench::fixed;
using bench::median;
using bench::p99;
using bench::per_run;
using bench::Reduce;
using bench::signed_fixed;
using bench::Values;
using Rows = bench::RawRows;
struct Result {
    std::string figure;
    Values runs;                           // the figure in each run
    const bench::Target *target = nullptr; // none: shown, not held
    bool difference = false;
};

// The device's shell watchdogs, in the bench's order.
std::vector<std::string> peers()
{
    std::vector<std::string> names;
    for (const bench::SubjectRow *row : bench::device_subjects())
        if (row->kind == bench::Kind::peer)
            names.emplace_back(row->name);
    return names;
}

std::vector<Result> results(const Rows &rows)
{
    using bench::combine;
    using bench::difference;
    using bench::ratio;
    const Reduce value = bench::first_value;
    const Reduce med = [](const Values &v) { return median(v); };
    const char *const daemon = bench::kDaemonSubject;
    const char *const floor_system = bench::kFloorSystemSubject;
    const Values daemon_cpu = per_run(rows, daemon, "cpu_us", value);
    const std::vector<std::string> shells = peers();
    std::vector<Result> out;
    std::transform(
        shells.begin(), shells.end(), std::back_inserter(out), [&](const std::string &peer) {
            return Result{"CPU per \"0\" report, " + peer + " / daemon",
                          combine(per_run(rows, peer, "cpu_us", value), daemon_cpu, ratio),
                          &bench::kShellCpuTarget};
        });
    out.push_back(
        {"CPU per \"0\" report, daemon / trivial reader",
         combine(daemon_cpu, per_run(rows, bench::kTrivialSubject, "cpu_us", value), ratio),
         &bench::kTrivialCpuTarget});
    out.push_back({"system calls per \"0\" report, daemon",
                   per_run(rows, daemon, "syscalls", value), &bench::kCallsTarget});
    for (const auto &[figure, what] : {std::pair{"first_ms", "post to first killall running"},
                                       std::pair{"voice_ms", "post to voice server start"}}) {
        // Held as a ratio to the floor in the same run, shown as a difference too.
        for (const auto &[name, reduce] :
             {std::pair{"median", med}, std::pair{"p99", Reduce(p99)}}) {
            const std::string stat = std::string("restart: ") + what + ", " + name;
            const Values own = per_run(rows, daemon, figure, reduce);
            const Values floor = per_run(rows, floor_system, figure, reduce);
            out.push_back({stat + ", daemon / floor system()", combine(own, floor, ratio),
                           &bench::kReactionTarget});
            out.push_back({stat + ", daemon - floor system() (ms)", combine(own, floor, difference),
                           nullptr, true});
        }
        out.push_back(
            {std::string("restart: ") + what + ", median, floor system() - floor spawned (ms)",
             combine(per_run(rows, floor_system, figure, med),
                     per_run(rows, bench::kFloorSpawnSubject, figure, med), difference),
             nullptr, true});
    }
    std::transform(
        shells.begin(), shells.end(), std::back_inserter(out), [&](const std::string &peer) {
            return Result{"restart: post to voice server start, median, " + peer + " / daemon",
                          combine(per_run(rows, peer, "voice_ms", med),
                                  per_run(rows, daemon, "voice_ms", med), ratio)};
        });
    return out;
}

std::string target_text(const Result &r)
{
    return r.target != nullptr ? bench::target_text(*r.target) : "";
}

std::string met_text(const Result &r)
{
    return r.target != nullptr ? bench::verdict(*r.target, r.runs) : "";
}

void subjects_table(const Rows &rows, std::ofstream &csv)
{
    const Reduce value = bench::first_value;
    std::printf(
        "| subject | CPU per \"0\" report (us) | wall per report (us) | system calls per report "
        "| post to first killall, median / p99 (ms) | post to voice server start, median / "
        "p99 (ms) |\n|---|---|---|---|---|---|\n");
    csv << "subject,cpu_us,wall_us,syscalls,first_median_ms,first_p99_ms,voice_median_ms,"
           "voice_p99_ms\n";
    for (const std::string &subject : rows.order) {
        const double cpu = median(per_run(rows, subject, "cpu_us", value));
        const double wall = median(per_run(rows, subject, "wall_us", value));
        const double calls = median(per_run(rows, subject, "syscalls", value));
        const double fm = median(per_run(rows, subject, "first_ms", median));
        const double fp = median(per_run(rows, subject, "first_ms", p99));
        const double vm = median(per_run(rows, subject, "voice_ms", median));
        const double vp = median(per_run(rows, subject, "voice_ms", p99));
        std::printf("| %s | %s | %s | %s | %s / %s | %s / %s |\n", subject.c_str(),
                    fixed(cpu, 0).c_str(), fixed(wall, 0).c_str(), fixed(calls, 2).c_str(),
                    fixed(fm, 1).c_str(), fixed(fp, 1).c_str(), fixed(vm, 1).c_str(),
                    fixed(vp, 1).c_str());
        csv << '"' << subject << "\"," << cpu << ',' << wall << ',' << calls << ',' << fm << ','
            << fp << ',' << vm << ',' << vp << '\n';
    }
}

void results_table(const std::vector<Result> &all, std::ofstream &csv)
{
    std::printf("\n| figure | median run | per run: min / median / max | target | met |\n"
                "|---|---|---|---|---|\n");
    csv << "figure,median,min,max,target,met\n";
    for (const Result &r : all) {
        if (r.runs.empty())
            continue;
        const auto [low, high] = std::minmax_element(r.runs.begin(), r.runs.end());
        const std::string mid =
            r.difference ? signed_fixed(median(r.runs), 2) : fixed(median(r.runs), 2);
        std::printf("| %s | %s | %s | %s | %s |\n", r.figure.c_str(), mid.c_str(),
                    bench::spread(r.runs, 2, r.difference).c_str(), target_text(r).c_str(),
                    met_text(r).c_str());
        csv << '"' << r.figure << "\"," << median(r.runs) << ',' << *low << ',' << *high << ",\""
            << target_text(r) << "\"," << met_text(r) << '\n';
    }
}

// cpu.dat: per subject measured on "0" reports, its median, least and most over the runs.
void cpu_data(const Rows &rows, std::ofstream &dat)
{
    const Reduce value = bench::first_value;
    for (const std::string &subject : rows.order) {
        const Values cpu = per_run(rows, subject, "cpu_us", value);
        if (cpu.empty())
            continue;
        const auto [low, high] = std::minmax_element(cpu.begin(), cpu.end());
        dat << '"' << subject << "\" " << median(cpu) << ' ' << *low << ' ' << *high << '\n';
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
        Values all;
        for (const auto &[run, values] : found->second)
            all.insert(all.end(), values.begin(), values.end());
        std::sort(all.begin(), all.end());
        dat << '"' << subject << "\" \"\"\n";
        for (size_t k = 0; k < all.size(); ++k)
            dat << all[k] << ' ' << static_cast<double>(k + 1) / static_cast<double>(all.size())
                << '\n';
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
    results_table(results(rows), results_csv);
    cpu_data(rows, cpu);
    distribution_data(rows, "first_ms", first);
    distribution_data(rows, "voice_ms", voice);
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
