// SPDX-License-Identifier: BSD-3-Clause
#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "judge.h"
#include "stats.h"

namespace bench {

namespace {

std::string fmt(double v, int digits = 2)
{
    return fixed(v, digits);
}

// A /proc figure that was not taken (-1) counts as no figure, not as a value.
double known(long v)
{
    return v < 0 ? kNan : static_cast<double>(v);
}

std::string fmt(long v)
{
    return v < 0 ? "n/a" : std::to_string(v);
}

std::vector<double> each_run(const Runs &runs, const Get &get)
{
    std::vector<double> values;
    std::transform(runs.begin(), runs.end(), std::back_inserter(values), get);
    return values;
}

// One figure of a against b, run by run: a / b, or a - b.
std::vector<double> paired(const Runs &a, const Runs &b, const Get &get, bool is_ratio)
{
    return combine(each_run(a, get), each_run(b, get), is_ratio ? ratio : difference);
}

// Median over runs of one figure.
double over_runs(const Runs &runs, const Get &get)
{
    return median(each_run(runs, get));
}

double cpu_of(const RunFigures &r)
{
    return r.cpu_us;
}

double calls_of(const RunFigures &r)
{
    return r.syscalls;
}

std::string ms_pair(const Runs &runs, const Get &mid, const Get &p99)
{
    return fmt(over_runs(runs, mid)) + " / " + fmt(over_runs(runs, p99));
}

struct Reaction {
    const char *what;
    Get median, p99;
};

const std::vector<Reaction> &reactions()
{
    static const std::vector<Reaction> kAll = {
        {"first killall running", [](const RunFigures &r) { return r.killall_median; },
         [](const RunFigures &r) { return r.killall_p99; }},
        {"first service end", [](const RunFigures &r) { return r.service_median; },
         [](const RunFigures &r) { return r.service_p99; }},
        {"voice server start", [](const RunFigures &r) { return r.voice_median; },
         [](const RunFigures &r) { return r.voice_p99; }},
    };
    return kAll;
}

// The runs the figures compare.
struct Compared {
    const Config &cfg;
    const std::vector<Subject> &subjects;
    const std::vector<Runs> &figures;
    const Results &results;
    const Runs &daemon;
    const Runs &emulated;
    const Runs &trivial;
    const Runs &floor_system;
    const Runs &floor_spawn;
};

// Appends a row of the figure table: figure, value, against, per run, target, met.
auto row_adder(Table &table)
{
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
        if (!r.why.empty())
            failures.push_back(r.why);
    }
    return failures;
}

// CPU per report against every shell watchdog and the bare calls.
void cpu_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const Runs &trivial = c.trivial;
    const Runs &emulated = c.emulated;
    const std::string daemon_cpu = "daemon " + fmt(over_runs(d, cpu_of)) + " us";
    // Bash is shown, not a target.
    for (size_t i = 0; i < c.subjects.size(); ++i) {
        const Subject &peer = c.subjects[i];
        if (peer.kind != Kind::peer && peer.kind != Kind::reference)
            continue;
        const std::vector<double> ratios = paired(c.figures[i], d, cpu_of, true);
        const bool target = peer.kind == Kind::peer;
        row("CPU per \"0\" report, " + peer.name + " / daemon", daemon_cpu,
            fmt(over_runs(c.figures[i], cpu_of)) + " us", spread(ratios, 1),
            target ? target_text(kShellCpuTarget) : "reference",
            target ? verdict(kShellCpuTarget, ratios) : "");
    }
    // The same calls with fixed text: the least any watcher pays here per report.
    const std::vector<double> over_limit = paired(d, trivial, cpu_of, true);
    row("CPU per \"0\" report, daemon / trivial reader (the same calls, fixed text)", daemon_cpu,
        "trivial reader " + fmt(over_runs(trivial, cpu_of)) + " us", spread(over_limit, 2),
        target_text(kTrivialCpuTarget), verdict(kTrivialCpuTarget, over_limit));
    row("CPU per \"0\" report, aarch64 under qemu / native", daemon_cpu,
        "qemu " + fmt(over_runs(emulated, cpu_of)) + " us",
        spread(paired(emulated, d, cpu_of, true), 1), "", "");
}

// System calls against the floor: the calls one report cannot do without.
void syscall_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const std::vector<double> calls = each_run(d, calls_of);
    row("system calls per \"0\" report", "daemon " + fmt(over_runs(d, calls_of)),
        "floor " + fmt(kCallsTarget.limit, 0), spread(calls, 2), target_text(kCallsTarget),
        verdict(kCallsTarget, calls));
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

// The reactions to a restart against the floors, the emulated build and the shells.
void reaction_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const Runs &floor_system = c.floor_system;
    const Runs &floor_spawn = c.floor_spawn;
    const Runs &emulated = c.emulated;
    // The reaction against the same recovery with nothing else, in the same run: what the daemon
    // itself adds, held as a ratio and shown as a difference.
    for (const Reaction &r : reactions()) {
        for (const auto &[stat, get] :
             {std::make_pair("median", r.median), std::make_pair("p99", r.p99)}) {
            const std::string figure = std::string("restart: read to ") + r.what + ", " + stat;
            const std::string daemon = "daemon " + fmt(over_runs(d, get));
            const std::string against = "floor " + fmt(over_runs(floor_system, get));
            const std::vector<double> ratios = paired(d, floor_system, get, true);
            row(figure + ", daemon / floor system()", daemon, against, spread(ratios, 2),
                target_text(kReactionTarget), verdict(kReactionTarget, ratios));
            row(figure + ", daemon - floor system() (ms)", daemon, against,
                spread(paired(d, floor_system, get, false), 2, true), "", "");
        }
    }
    // What the command interpreter of system() costs, daemon or not.
    for (const Reaction &r : reactions())
        row(std::string("restart: read to ") + r.what +
                ", median, floor system() - floor spawned (ms)",
            "system() " + fmt(over_runs(floor_system, r.median)),
            "spawned " + fmt(over_runs(floor_spawn, r.median)),
            spread(paired(floor_system, floor_spawn, r.median, false), 2, true), "", "");
    for (const Reaction &r : reactions())
        row(std::string("restart: read to ") + r.what + ", median, aarch64 under qemu / native",
            "daemon " + fmt(over_runs(d, r.median)) + " ms",
            "qemu " + fmt(over_runs(emulated, r.median)) + " ms",
            spread(paired(emulated, d, r.median, true), 2), "", "");
    const Reaction &voice = reactions().back();
    for (size_t i = 0; i < c.subjects.size(); ++i) {
        if (c.subjects[i].kind != Kind::peer && c.subjects[i].kind != Kind::reference)
            continue;
        row("restart: read to voice server start, median, " + c.subjects[i].name + " / daemon",
            "daemon " + fmt(over_runs(d, voice.median)) + " ms",
            fmt(over_runs(c.figures[i], voice.median)) + " ms",
            spread(paired(c.figures[i], d, voice.median, true), 2), "", "");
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
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const Runs &trivial = c.trivial;
    const Get rate_of = [](const RunFigures &r) { return 1e6 / r.wall_us; };
    const double rate = over_runs(d, rate_of);
    const double trivial_rate = over_runs(trivial, rate_of);
    row("reports handled per second (pipelined)", "daemon " + fmt(rate, 0),
        "trivial reader " + fmt(trivial_rate, 0), spread(each_run(d, rate_of), 0), "ceiling",
        !std::isnan(trivial_rate)
            ? (rate > 0.8 * trivial_rate ? "simulator bound" : "daemon bound?")
            : "");
    const Get busy = [](const RunFigures &r) { return 100.0 * r.cpu_us / r.wall_us; };
    row("  daemon CPU busy while pipelined (%)", "daemon " + fmt(over_runs(d, busy), 0), "",
        spread(each_run(d, busy), 0), "", "");
    const Get sim_cpu = [](const RunFigures &r) { return r.sim_cpu_us; };
    row("  simulator CPU per report (us)", fmt(over_runs(d, sim_cpu), 1), "",
        spread(each_run(d, sim_cpu), 1), "", "");
}

// The soaks: every report handled, nothing leaked.
void soak_rows(const Compared &c, Table &table)
{
    const Runs &d = c.daemon;
    const auto row = row_adder(table);
    const size_t clean_reports = 100 + 1 + c.cfg.reports + c.cfg.strace_reports + c.cfg.restarts;
    auto soak_row = [&](const std::string &figure, const std::vector<std::string> &failures,
                        size_t reports, const std::string &detail) {
        row(figure, (failures.empty() ? "pass" : "FAIL") + detail, "", "",
            std::to_string(reports) + " reports, nothing lost", yes(failures.empty()));
    };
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
    for (const auto &[name, index] :
         {std::pair{kDaemonSubject, &found.daemon}, std::pair{kEmulatedSubject, &found.emulated},
          std::pair{kTrivialSubject, &found.trivial},
          std::pair{kFloorSystemSubject, &found.floor_system},
          std::pair{kFloorSpawnSubject, &found.floor_spawn}}) {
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

Table subject_table(const std::vector<Subject> &subjects, const std::vector<Runs> &runs)
{
    Table table{{"subject", "CPU per \"0\" report (us)", "system calls per report",
                 "read to first killall, median / p99 (ms)",
                 "read to first service end, median / p99 (ms)",
                 "read to voice server start, median / p99 (ms)", "VmHWM idle (KiB)"},
                {}};
    for (size_t i = 0; i < subjects.size(); ++i) {
        const Runs &r = runs[i];
        table.rows.push_back(
            {subjects[i].name, fmt(over_runs(r, cpu_of), 1), fmt(over_runs(r, calls_of), 1),
             ms_pair(
                 r, [](const RunFigures &f) { return f.killall_median; },
                 [](const RunFigures &f) { return f.killall_p99; }),
             ms_pair(
                 r, [](const RunFigures &f) { return f.service_median; },
                 [](const RunFigures &f) { return f.service_p99; }),
             ms_pair(
                 r, [](const RunFigures &f) { return f.voice_median; },
                 [](const RunFigures &f) { return f.voice_p99; }),
             fmt(over_runs(r, [](const RunFigures &f) { return known(f.hwm_idle); }), 0)});
    }
    return table;
}

Table figure_table(const Config &cfg, const std::vector<Subject> &subjects,
                   const ComparedSubjects &found, const Results &results)
{
    const std::vector<Runs> &runs = results.runs;
    const Compared compared{cfg,
                            subjects,
                            runs,
                            results,
                            runs.at(found.daemon),
                            runs.at(found.emulated),
                            runs.at(found.trivial),
                            runs.at(found.floor_system),
                            runs.at(found.floor_spawn)};
    Table table{{"figure", "value", "against", "per run: min / median / max", "target", "met"}, {}};
    cpu_rows(compared, table);
    syscall_rows(compared, table);
    reaction_rows(compared, table);
    footprint_rows(compared, table);
    throughput_rows(compared, table);
    soak_rows(compared, table);
    return table;
}

bool soaks_passed(const ComparedSubjects &found, const Results &results)
{
    return clean_soak_failures(results.runs.at(found.daemon)).empty() &&
           results.faults_soak.failures.empty() && results.without_killall_soak.failures.empty();
}

} // namespace bench
