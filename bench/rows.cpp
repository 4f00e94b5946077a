// SPDX-License-Identifier: BSD-3-Clause
#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "figures.h"
#include "judge.h"
#include "stats.h"

namespace bench {

namespace {

// Turns the figures of the runs into rows of text. Getters pick one number out of a run, each_run
// lines it up over the runs, and the row functions print medians, the spread and whether a target
// is met. Where two subjects are compared, their figures are first paired run by run. The lists of
// subjects and of runs share their indexes, and find_compared has to fill in the indexes of the
// compared subjects before figure_table or soaks_passed uses them. The row functions share one
// table and append to it, so the order of their calls is the order of the rows.
std::string fmt(double v, int digits = 2)
{
    return fixed(v, digits);
}

// A /proc figure that was not taken (-1) counts as no figure, not as a value.
double known(long v)
{
    return v < 0 ? kNan : static_cast<double>(v);
}

// Takes the /proc readings, where a negative number means not taken. A lone int argument fits this
// overload and the double one equally well and does not compile, so pass a long or a double.
std::string fmt(long v)
{
    return v < 0 ? "n/a" : std::to_string(v);
}

// Keeps the order of the runs, and a figure not taken stays in its place as NaN. paired needs
// this, since it matches values by position.
std::vector<double> each_run(const Runs &runs, const Get &get)
{
    std::vector<double> values;
    std::transform(runs.begin(), runs.end(), std::back_inserter(values), get);
    return values;
}

// Median over runs of one figure.
double over_runs(const Runs &runs, const Get &get)
{
    return median(each_run(runs, get));
}

std::string ms_pair(const RawRows &raw, const std::string &subject, const char *figure)
{
    return fmt(bench::over_runs(raw, subject, figure, Reduce::median)) + " / " +
           fmt(bench::over_runs(raw, subject, figure, Reduce::p99));
}

// What the figures of the list and of this bench alone are taken from.
struct Compared {
    const Config &cfg;
    const Results &results;
    const Runs &daemon;
};

// Appends a row of the figure table: figure, value, against, per run, target, met.
auto row_adder(Table &table)
{
    // The table is captured by reference and must outlive the returned function. All six cells are
    // text of the same type, so swapped arguments still compile and land in the wrong column.
    return [&table](std::string figure, std::string value, std::string against, std::string runs,
                    std::string target, std::string met) {
        table.rows.push_back({std::move(figure), std::move(value), std::move(against),
                              std::move(runs), std::move(target), std::move(met)});
    };
}

// What the clean soak of every run of the daemon fell short in.
std::vector<std::string> clean_soak_failures(const Runs &d)
{
    std::vector<std::string> failures;
    for (const RunFigures &r : d) {
        failures.insert(failures.end(), r.soak_failures.begin(), r.soak_failures.end());
        // finish_subject returns before checking the books of a run that broke off, so its
        // soak_failures are empty. The reason has to count as a failure here, or a stalled run
        // would pass as clean.
        if (!r.why.empty())
            failures.push_back(r.why);
    }
    return failures;
}

const char *unit_of(const std::string &raw)
{
    if (raw == kCpuUs)
        return " us";
    return raw == kSyscalls ? "" : " ms";
}

// The figures of the one list, each subject's median beside it.
void list_rows(const Compared &c, Table &table)
{
    const auto row = row_adder(table);
    for (const Figure &f : figures(c.results.raw)) {
        const std::string unit = unit_of(f.raw);
        row(f.name, f.a + " " + fmt(f.a_median) + unit,
            f.b.empty() ? "" : f.b + " " + fmt(f.b_median) + unit, spread(f.runs, 2, f.difference),
            target_text(f), verdict(f));
    }
}

// Each system call of a report against its floor.
void per_call_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    std::map<std::string, Target> floor;
    for (const CallFloor &call : kCallFloors)
        floor.emplace(call.call, call_target(call));
    std::set<std::string> names;
    for (const RunFigures &r : d)
        for (const auto &[name, n] : r.per_call)
            names.insert(name);
    for (const std::string &name : names) {
        const Get get = [name](const RunFigures &r) {
            const auto it = r.per_call.find(name);
            return it == r.per_call.end() ? 0.0 : it->second;
        };
        const auto fl = floor.find(name);
        // A call made once in a batch (a tracer's attach restarting a sleep) is not per report.
        if (fl == floor.end() && over_runs(d, get) < 0.005)
            continue;
        const Target target = fl == floor.end() ? call_target({name.c_str(), 0}) : fl->second;
        const std::vector<double> counts = each_run(d, get);
        row("  " + name + " per report", "daemon " + fmt(over_runs(d, get)),
            "floor " + fmt(target.limit, 0), spread(counts, 2), target_text(target),
            verdict(target, counts));
    }
}

// Size, memory, threads and wake-ups.
void footprint_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const long size = c.results.stripped_size;
    const double kib = size > 0 ? static_cast<double>(size) / 1024.0 : kNan;
    row(kSizeTarget.figure, fmt(kib, kSizeTarget.digits), "", "", target_text(kSizeTarget),
        verdict(kSizeTarget, {kib}));
    const Get hwm_idle = [](const RunFigures &r) { return known(r.hwm_idle); };
    const Get hwm_end = [](const RunFigures &r) { return known(r.hwm_end); };
    for (const auto &[figure, get] :
         {std::make_pair("peak resident VmHWM, idle (KiB)", hwm_idle),
          std::make_pair("peak resident VmHWM, after the soak (KiB)", hwm_end)}) {
        const std::vector<double> hwm = each_run(d, get);
        row(figure, "daemon " + fmt(over_runs(d, get), 0), "", spread(hwm, 0),
            target_text(kResidentTarget), verdict(kResidentTarget, hwm));
    }
    row("threads idle / after the soak",
        "daemon " + fmt(d[0].threads_idle) + " / " + fmt(d[0].threads_end), "", "",
        target_text(kThreadsTarget) + " (main, watcher)",
        yes(meets(kThreadsTarget, known(d[0].threads_idle)) &&
            meets(kThreadsTarget, known(d[0].threads_end))));
    if (c.cfg.idle_s > 0) {
        const Target wakeups = wakeups_target(c.cfg.idle_s);
        row("wake-ups while idle over " + std::to_string(c.cfg.idle_s) + " s",
            "daemon " + fmt(d[0].wakeups), "", "",
            target_text(wakeups) + " (" + std::to_string(kIdleSleepS) + " s sleep)",
            verdict(wakeups, {known(d[0].wakeups)}));
    }
}

// Reports handled per second, and what the CPU went to meanwhile.
void throughput_rows(const Compared &c, Table &table)
{
    const RawRows &raw = c.results.raw;
    const auto row = row_adder(table);
    const auto rates = [&raw](const char *subject) {
        Values rate = per_run(raw, subject, kWallUs, Reduce::value);
        std::transform(rate.begin(), rate.end(), rate.begin(), [](double us) { return 1e6 / us; });
        return rate;
    };
    const double rate = median(rates(kDaemonSubject));
    const double trivial_rate = median(rates(kTrivialSubject));
    row("reports handled per second (pipelined)", "daemon " + fmt(rate, 0),
        "trivial reader " + fmt(trivial_rate, 0), spread(rates(kDaemonSubject), 0), "ceiling",
        !std::isnan(trivial_rate)
            ? (rate > 0.8 * trivial_rate ? "simulator bound" : "daemon bound?")
            : "");
    const Values busy = combine(per_run(raw, kDaemonSubject, kCpuUs, Reduce::value),
                                per_run(raw, kDaemonSubject, kWallUs, Reduce::value),
                                [](double cpu, double wall) { return 100.0 * cpu / wall; });
    row("  daemon CPU busy while pipelined (%)", "daemon " + fmt(median(busy), 0), "",
        spread(busy, 0), "", "");
    const Values sim_cpu = per_run(raw, kDaemonSubject, kSimCpuUs, Reduce::value);
    row("  simulator CPU per report (us)", fmt(median(sim_cpu), 1), "", spread(sim_cpu, 1), "", "");
}

// The soaks: every report handled, nothing leaked.
void soak_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    // The 100 and the 1 are the warm-up reports and the warm-up restart of begin_subject, and must
    // change together with them. With the defaults in Config the sum is 100 + 1 + 100000 + 10000 +
    // 1000 = 111101.
    const size_t clean_reports = 100 + 1 + c.cfg.reports + c.cfg.strace_reports + c.cfg.restarts;
    auto soak_row = [&](const std::string &figure, const std::vector<std::string> &failures,
                        size_t reports, const std::string &detail) {
        row(figure, (failures.empty() ? "pass" : "FAIL") + detail, "", "",
            std::to_string(reports) + " reports, nothing lost", yes(failures.empty()));
    };
    // The verdict covers every run, while the descriptors and memory in brackets are those of the
    // first run only.
    soak_row("soak: \"0\" reports and restarts, each run", clean_soak_failures(d), clean_reports,
             " (fds " + fmt(d[0].fds_start) + "->" + fmt(d[0].fds_end) + ", VmRSS " +
                 fmt(d[0].rss_start) + "->" + fmt(d[0].rss_end) + " KiB)");
    const SoakResult &faults = c.results.faults_soak;
    const SoakResult &without_killall = c.results.without_killall_soak;
    soak_row("soak: with faults mixed in", faults.failures, faults.reports, "");
    soak_row("soak: without killall", without_killall.failures, without_killall.reports, "");
}

} // namespace

bool find_compared(const std::vector<Subject> &subjects, ComparedSubjects &found)
{
    // Pairs each name with the field that receives its index, so one loop serves all the fields.
    // When a name is missing, the fields before it are already set and the rest keep their old
    // values.
    for (const auto &[name, index] :
         {std::pair{kDaemonSubject, &found.daemon}, std::pair{kEmulatedSubject, &found.emulated},
          std::pair{kTrivialSubject, &found.trivial},
          std::pair{kFloorSystemSubject, &found.floor_system},
          std::pair{kFloorSpawnSubject, &found.floor_spawn}}) {
        // The name is copied into a capture of its own because C++17 does not let a lambda capture
        // a structured binding directly. The first subject of that name wins.
        const auto it = std::find_if(subjects.begin(), subjects.end(),
                                     [name = name](const Subject &s) { return s.name == name; });
        if (it == subjects.end()) {
            std::fprintf(stderr, "modem-bench: no subject \"%s\", which the figures compare with\n",
                         name);
            return false;
        }
        *index = static_cast<size_t>(it - subjects.begin());
    }
    return true;
}

Table subject_table(const std::vector<Subject> &subjects, const Results &results)
{
    Table table{{"subject", "CPU per \"0\" report (us)", "system calls per report",
                 "report to first killall, median / p99 (ms)",
                 "report to first service end, median / p99 (ms)",
                 "report to voice server start, median / p99 (ms)", "VmHWM idle (KiB)"},
                {}};
    const RawRows &raw = results.raw;
    for (size_t i = 0; i < subjects.size(); ++i) {
        const std::string &name = subjects[i].name;
        table.rows.push_back(
            {name, fmt(bench::over_runs(raw, name, kCpuUs, Reduce::value), 1),
             fmt(bench::over_runs(raw, name, kSyscalls, Reduce::value), 1),
             ms_pair(raw, name, kKillallMs), ms_pair(raw, name, kServiceMs),
             ms_pair(raw, name, kVoiceMs),
             fmt(over_runs(results.runs[i], [](const RunFigures &f) { return known(f.hwm_idle); }),
                 0)});
    }
    return table;
}

Table figure_table(const Config &cfg, const ComparedSubjects &found, const Results &results)
{
    const Compared compared{cfg, results, results.runs.at(found.daemon)};
    Table table{{"figure", "value", "against", "per run: min / median / max", "target", "met"}, {}};
    list_rows(compared, table);
    per_call_rows(compared, table);
    footprint_rows(compared, table);
    throughput_rows(compared, table);
    soak_rows(compared, table);
    return table;
}

// Looks at lost reports and restarts, leaks and runs that broke off. Speed, size or system call
// targets that were missed do not change the answer.
bool soaks_passed(const ComparedSubjects &found, const Results &results)
{
    return clean_soak_failures(results.runs.at(found.daemon)).empty() &&
           results.faults_soak.failures.empty() && results.without_killall_soak.failures.empty();
}

} // namespace bench
