// SPDX-License-Identifier: BSD-3-Clause
// The benchmark: the daemon and the shell peer side by side on the simulated device, several runs
// each, one table of medians (printed and written as CSV), then the soaks with and without faults.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Config {
    int runs = 3;
    size_t reports = 100000;
    size_t peer_reports = 10000;
    size_t strace_reports = 10000;
    size_t peer_strace_reports = 1000;
    size_t restarts = 1000;
    int idle_s = 30;
    size_t fault_cycles = 100;
    size_t zeros_per_cycle = 1000;
    bool busybox = true;
    std::string daemon = "build/musl-native/modem-watchdog";
    std::string target = "build/target/modem-watchdog";
    std::string peer = "bench/peer.sh";
    std::string csv = "build/bench/results.csv";
    std::string strip = "aarch64-linux-gnu-strip";
};

struct Subject {
    std::string name;
    std::vector<std::string> command;
    size_t reports;
    size_t strace_reports;
    bool is_daemon;
};

struct RunFigures {
    std::string why; // empty when the run completed
    double cpu_us = nan;
    double wall_us = nan;
    double sim_cpu_us = nan;
    double syscalls = nan;
    std::map<std::string, double> per_call;
    double killall_median = nan;
    double service_median = nan, service_p99 = nan, voice_median = nan, voice_p99 = nan;
    long hwm_idle = -1, hwm_end = -1, rss_start = -1, rss_end = -1, fds_start = -1, fds_end = -1;
    long threads_idle = -1, threads_end = -1, wakeups = -1;
    std::vector<std::string> soak_failures;
};

double median(std::vector<double> values)
{
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty())
        return nan;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return nan;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

// CPU of the simulator's processes (its FUSE server, recorder, namespace init), the watchdog's
// own subtree left out.
double sim_cpu_s(pid_t root, pid_t skip)
{
    double total = 0;
    std::vector<pid_t> stack{root};
    while (!stack.empty()) {
        const pid_t pid = stack.back();
        stack.pop_back();
        if (pid == skip)
            continue;
        bench::ProcCpu cpu;
        if (bench::read_cpu(pid, cpu))
            total += cpu.self_s;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR *dir = opendir(tasks.c_str());
        if (dir == nullptr)
            continue;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/children");
            for (pid_t child; in >> child;)
                stack.push_back(child);
        }
        closedir(dir);
    }
    return total;
}

bool all_traced(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return false;
    bool traced = true;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("TracerPid:", 0) == 0 && std::atol(line.c_str() + 10) == 0)
                traced = false;
    }
    closedir(dir);
    return traced;
}

// strace -c attached for `reports` reports: calls of each kind per report.
bool count_syscalls(bench::Session &session, size_t reports, std::map<std::string, double> &calls,
                    double &total)
{
    char path[] = "/tmp/modem-bench-strace.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    const std::string pid = std::to_string(session.daemon_pid());
    const pid_t tracer = fork();
    if (tracer == 0) {
        execlp("strace", "strace", "-q", "-f", "-c", "-o", path, "-p", pid.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!all_traced(session.daemon_pid()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool done = session.zeros(reports);
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    std::ifstream in(path);
    total = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 5 || w[0][0] == '%' || w[0][0] == '-' || w.back() == "total")
            continue;
        const double n = std::strtod(w[3].c_str(), nullptr) / static_cast<double>(reports);
        calls[w.back()] = n;
        total += n;
    }
    unlink(path);
    return done && !calls.empty();
}

RunFigures run_subject(const Config &cfg, const Subject &subject, bool idle)
{
    RunFigures f;
    bench::Session session(MODEM_SIM_PATH, {}, subject.command);
    if (!session.started(f.why))
        return f;
    const pid_t pid = session.daemon_pid();
    bench::Expect e;
    // Both paths once before the start figures: the first restart touches stack pages.
    constexpr size_t warm_up = 100;
    if (!session.zeros(warm_up) || !session.restart(true)) {
        f.why = "warm-up stalled";
        return f;
    }
    e.zeros += warm_up;
    ++e.restarts;
    const size_t warm_reactions = session.tally().to_service_ms.size();
    f.fds_start = bench::fd_count(pid);
    f.rss_start = bench::status_kib(pid, "VmRSS");

    if (idle) {
        // Idle means blocked in the read after the last report, the restart's tail all done.
        session.pump_until(
            [&] { return session.tally().reads > session.tally().reports_handled(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = bench::context_switches(pid);
        std::this_thread::sleep_for(std::chrono::seconds(cfg.idle_s));
        f.wakeups = bench::context_switches(pid) - before;
    }
    f.hwm_idle = bench::status_kib(pid, "VmHWM");
    f.threads_idle = bench::status_value(pid, "Threads");

    bench::ProcCpu cpu0, cpu1;
    bench::read_cpu(pid, cpu0);
    const double sim0 = sim_cpu_s(session.sim_pid(), pid);
    const auto t0 = Clock::now();
    if (!session.zeros(subject.reports)) {
        f.why = "\"0\" reports stalled";
        return f;
    }
    const auto t1 = Clock::now();
    bench::read_cpu(pid, cpu1);
    const double sim1 = sim_cpu_s(session.sim_pid(), pid);
    e.zeros += subject.reports;
    const double n = static_cast<double>(subject.reports);
    f.cpu_us = (cpu1.self_s + cpu1.children_s - cpu0.self_s - cpu0.children_s) * 1e6 / n;
    f.wall_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
    f.sim_cpu_us = (sim1 - sim0) * 1e6 / n;

    if (subject.strace_reports > 0) {
        const size_t interrupted = session.tally().read_interrupted;
        if (count_syscalls(session, subject.strace_reports, f.per_call, f.syscalls))
            e.zeros += subject.strace_reports;
        else
            f.why = "strace batch failed";
        // Attaching ends the blocked read with EINTR, which the watchdog logs as a failed read.
        e.interrupted += session.tally().read_interrupted - interrupted;
    }

    for (size_t i = 0; i < cfg.restarts; ++i) {
        session.restart(true);
        ++e.restarts;
    }
    const bench::Tally &t = session.tally();
    auto measured = [warm_reactions](const std::vector<double> &all) {
        return std::vector<double>(
            all.begin() + static_cast<long>(std::min(warm_reactions, all.size())), all.end());
    };
    f.service_median = median(measured(t.to_service_ms));
    f.service_p99 = percentile(measured(t.to_service_ms), 0.99);
    f.voice_median = median(measured(t.to_voice_ms));
    f.voice_p99 = percentile(measured(t.to_voice_ms), 0.99);
    f.killall_median = median(measured(t.to_killall_ms));

    f.fds_end = bench::fd_count(pid);
    f.rss_end = bench::status_kib(pid, "VmRSS");
    f.hwm_end = bench::status_kib(pid, "VmHWM");
    f.threads_end = bench::status_value(pid, "Threads");
    bench::check_books(t, e, f.soak_failures);
    if (f.fds_end != f.fds_start)
        f.soak_failures.push_back("open fds " + std::to_string(f.fds_start) + " -> " +
                                  std::to_string(f.fds_end));
    if (f.rss_end > f.rss_start)
        f.soak_failures.push_back("VmRSS " + std::to_string(f.rss_start) + " -> " +
                                  std::to_string(f.rss_end) + " KiB");
    return f;
}

// Reports per second the simulator serves to a reader making the daemon's calls and no more.
double trivial_rate(size_t reports)
{
    bench::Session session(MODEM_SIM_PATH, {}, {TRIVIAL_READER_PATH});
    std::string why;
    if (!session.started(why) || !session.zeros(100))
        return nan;
    const auto t0 = Clock::now();
    if (!session.zeros(reports))
        return nan;
    return static_cast<double>(reports) / std::chrono::duration<double>(Clock::now() - t0).count();
}

long stripped_size(const Config &cfg, const std::string &binary)
{
    char path[] = "/tmp/modem-bench-stripped.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    close(fd);
    const std::string command = cfg.strip + " -o " + path + " " + binary;
    long size = -1;
    struct stat st {};
    if (std::system(command.c_str()) == 0 && stat(path, &st) == 0)
        size = st.st_size;
    unlink(path);
    return size;
}

std::string fmt(double v, int digits = 2)
{
    if (std::isnan(v))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// A /proc figure that was not taken (-1) counts as no figure, not as a value.
double known(long v)
{
    return v < 0 ? nan : static_cast<double>(v);
}

std::string fmt(long v)
{
    return v < 0 ? "n/a" : std::to_string(v);
}

struct Row {
    std::string figure, daemon, peer, busybox, ratio, target, met;
};

std::string yes(bool met)
{
    return met ? "yes" : "NO";
}

// Median over runs of one figure.
template <typename Get> double over_runs(const std::vector<RunFigures> &runs, Get get)
{
    std::vector<double> values;
    for (const RunFigures &r : runs)
        values.push_back(get(r));
    return median(values);
}

bool parse_flag(const char *arg, const char *name, std::string &value)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    value = arg + n + 1;
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: modem-bench [--quick] [--runs=N] [--reports=N] [--peer-reports=N]\n"
                 "  [--strace-reports=N] [--peer-strace-reports=N] [--restarts=N] [--idle=S]\n"
                 "  [--fault-cycles=N] [--zeros-per-cycle=N] [--no-busybox] [--daemon=PATH]\n"
                 "  [--target=PATH] [--peer=PATH] [--csv=PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        const char *a = argv[i];
        auto count = [&v] { return static_cast<size_t>(std::strtoull(v.c_str(), nullptr, 10)); };
        if (std::strcmp(a, "--quick") == 0) {
            cfg.runs = 1;
            cfg.reports = 10000;
            cfg.peer_reports = 1000;
            cfg.strace_reports = 2000;
            cfg.peer_strace_reports = 200;
            cfg.restarts = 100;
            cfg.idle_s = 5;
            cfg.fault_cycles = 10;
            cfg.zeros_per_cycle = 100;
        } else if (std::strcmp(a, "--no-busybox") == 0) {
            cfg.busybox = false;
        } else if (parse_flag(a, "--runs", v)) {
            cfg.runs = std::max(1, std::atoi(v.c_str()));
        } else if (parse_flag(a, "--reports", v)) {
            cfg.reports = count();
        } else if (parse_flag(a, "--peer-reports", v)) {
            cfg.peer_reports = count();
        } else if (parse_flag(a, "--strace-reports", v)) {
            cfg.strace_reports = count();
        } else if (parse_flag(a, "--peer-strace-reports", v)) {
            cfg.peer_strace_reports = count();
        } else if (parse_flag(a, "--restarts", v)) {
            cfg.restarts = count();
        } else if (parse_flag(a, "--idle", v)) {
            cfg.idle_s = std::atoi(v.c_str());
        } else if (parse_flag(a, "--fault-cycles", v)) {
            cfg.fault_cycles = count();
        } else if (parse_flag(a, "--zeros-per-cycle", v)) {
            cfg.zeros_per_cycle = count();
        } else if (parse_flag(a, "--daemon", v)) {
            cfg.daemon = v;
        } else if (parse_flag(a, "--target", v)) {
            cfg.target = v;
        } else if (parse_flag(a, "--peer", v)) {
            cfg.peer = v;
        } else if (parse_flag(a, "--csv", v)) {
            cfg.csv = v;
        } else {
            return usage();
        }
    }
    char resolved[PATH_MAX];
    for (std::string *path : {&cfg.daemon, &cfg.peer, &cfg.target})
        if (realpath(path->c_str(), resolved) != nullptr)
            *path = resolved;

    std::vector<Subject> subjects = {
        {"daemon", {cfg.daemon}, cfg.reports, cfg.strace_reports, true},
        {"peer (dash)",
         {"/usr/bin/dash", cfg.peer},
         cfg.peer_reports,
         cfg.peer_strace_reports,
         false},
    };
    if (cfg.busybox)
        subjects.push_back({"peer (busybox sh)",
                            {"/bin/busybox", "sh", cfg.peer},
                            cfg.peer_reports,
                            cfg.peer_strace_reports,
                            false});

    // Interleaved, so a change in the machine's load falls on every subject alike.
    std::vector<std::vector<RunFigures>> figures(subjects.size());
    for (int run = 0; run < cfg.runs; ++run) {
        for (size_t s = 0; s < subjects.size(); ++s) {
            std::fprintf(stderr, "bench: run %d/%d: %s\n", run + 1, cfg.runs,
                         subjects[s].name.c_str());
            RunFigures f = run_subject(cfg, subjects[s], run == 0 && cfg.idle_s > 0);
            if (!f.why.empty()) {
                std::fprintf(stderr, "bench: %s: %s\n", subjects[s].name.c_str(), f.why.c_str());
                if (f.why.find("cannot run") != std::string::npos)
                    return 77;
            }
            // The books are the daemon's to keep; the peer's are shown, not held against it.
            for (const std::string &failure : f.soak_failures)
                std::fprintf(stderr, "bench: %s: %s: %s\n", subjects[s].name.c_str(),
                             subjects[s].is_daemon ? "soak" : "note", failure.c_str());
            figures[s].push_back(std::move(f));
        }
    }
    std::fprintf(stderr, "bench: trivial reader, daemon soak with faults, without killall\n");
    const double trivial = trivial_rate(cfg.reports);
    const bench::SoakResult faults = bench::soak(
        MODEM_SIM_PATH, {cfg.daemon}, {0, 0, cfg.fault_cycles, cfg.zeros_per_cycle, false, 0});
    const bench::SoakResult no_killall =
        bench::soak(MODEM_SIM_PATH, {cfg.daemon}, {cfg.zeros_per_cycle, 20, 5, 100, true, 0});
    for (const auto *r : {&faults, &no_killall})
        for (const std::string &failure : r->failures)
            std::fprintf(stderr, "bench: soak: %s\n", failure.c_str());

    const auto &d = figures[0];
    const auto &p = figures[1];
    const std::vector<RunFigures> none;
    const auto &b = cfg.busybox ? figures[2] : none;
    std::vector<Row> rows;
    auto three = [&](const std::string &figure, auto get, int digits, const std::string &target,
                     const std::string &met, bool ratio) {
        const double dv = over_runs(d, get), pv = over_runs(p, get), bv = over_runs(b, get);
        rows.push_back({figure, fmt(dv, digits), fmt(pv, digits), fmt(bv, digits),
                        ratio ? fmt(pv / dv, 1) : "", target, met});
        return std::make_pair(dv, pv);
    };
    auto cpu = [](const RunFigures &r) { return r.cpu_us; };
    const double cpu_ratio = over_runs(p, cpu) / over_runs(d, cpu);
    three("CPU per \"0\" report (us, user+sys)", cpu, 2, ">= 5x less than dash",
          yes(cpu_ratio >= 5), true);
    const double calls = over_runs(d, [](const RunFigures &r) { return r.syscalls; });
    three(
        "system calls per \"0\" report", [](const RunFigures &r) { return r.syscalls; }, 2,
        "floor 8", yes(std::lround(calls) <= 8), true);
    std::set<std::string> names;
    for (const auto *runs : {&d, &p, &b})
        for (const RunFigures &r : *runs)
            for (const auto &[name, n] : r.per_call)
                names.insert(name);
    const std::set<std::string> peer_calls = {"clone", "vfork", "fork", "execve", "wait4"};
    const std::map<std::string, double> floor = {{"lseek", 1}, {"read", 1},   {"write", 4},
                                                 {"open", 1},  {"openat", 1}, {"close", 1}};
    for (const std::string &name : names) {
        auto get = [&name](const RunFigures &r) {
            const auto it = r.per_call.find(name);
            return it == r.per_call.end() ? 0.0 : it->second;
        };
        const double dv = over_runs(d, get);
        // The peer's dd start-up (mmap, openat, ...) would drown the table: its forks only.
        if (dv < 0.005 && peer_calls.count(name) == 0)
            continue;
        const auto fl = floor.find(name);
        const double base = fl == floor.end() ? 0 : fl->second;
        three("  " + name + " per report", get, 2, "floor " + fmt(base, 0),
              dv <= base + 0.005 ? "yes" : "NO (+" + fmt(dv - base, 2) + ")", false);
    }
    auto ms_row = [&](const std::string &figure, auto get, bool cap) {
        const double dv = over_runs(d, get), pv = over_runs(p, get);
        const bool met = dv <= pv && (!cap || dv < 5.0);
        three(figure, get, 2, cap ? "<= peer, < 5 ms" : "<= peer", yes(met), true);
    };
    ms_row(
        "restart: read to first service end, median (ms)",
        [](const RunFigures &r) { return r.service_median; }, true);
    ms_row(
        "restart: read to first service end, p99 (ms)",
        [](const RunFigures &r) { return r.service_p99; }, false);
    three(
        "  of which read to first killall running, median (ms)",
        [](const RunFigures &r) { return r.killall_median; }, 2, "", "", true);
    ms_row(
        "restart: read to voice server start, median (ms)",
        [](const RunFigures &r) { return r.voice_median; }, true);
    ms_row(
        "restart: read to voice server start, p99 (ms)",
        [](const RunFigures &r) { return r.voice_p99; }, false);

    const long size = stripped_size(cfg, cfg.target);
    rows.push_back({"stripped size, aarch64 (KiB)", fmt(static_cast<double>(size) / 1024.0, 1), "",
                    "", "", "<= 48 KiB", yes(size > 0 && size <= 48 * 1024)});
    auto kib_row = [&](const std::string &figure, auto get) {
        const double dv = over_runs(d, get);
        three(figure, get, 0, "<= 128 KiB", yes(dv <= 128), true);
    };
    kib_row("peak resident VmHWM, idle (KiB)",
            [](const RunFigures &r) { return known(r.hwm_idle); });
    kib_row("peak resident VmHWM, after the soak (KiB)",
            [](const RunFigures &r) { return known(r.hwm_end); });
    auto threads = [](const std::vector<RunFigures> &runs) {
        return runs.empty() ? std::string("n/a")
                            : fmt(runs[0].threads_idle) + " / " + fmt(runs[0].threads_end);
    };
    rows.push_back({"threads idle / after the soak", threads(d), threads(p), threads(b), "",
                    "2 (main, watcher)", yes(d[0].threads_idle == 2 && d[0].threads_end == 2)});
    if (cfg.idle_s > 0) {
        const long allowed = (cfg.idle_s + 9) / 10;
        auto wake = [](const RunFigures &r) { return known(r.wakeups); };
        three("wake-ups while idle over " + std::to_string(cfg.idle_s) + " s", wake, 0,
              "<= " + std::to_string(allowed) + " (10 s sleep)",
              yes(d[0].wakeups >= 0 && d[0].wakeups <= allowed), false);
    }
    const double rate = 1e6 / over_runs(d, [](const RunFigures &r) { return r.wall_us; });
    three(
        "reports handled per second (pipelined)",
        [](const RunFigures &r) { return 1e6 / r.wall_us; }, 0, "", "", true);
    rows.back().target = "ceiling";
    rows.push_back({"  trivial reader (same calls, fixed text), reports/s", fmt(trivial, 0), "", "",
                    "", "simulator bound", ""});
    three(
        "  watchdog CPU busy while pipelined (%)",
        [](const RunFigures &r) { return 100.0 * r.cpu_us / r.wall_us; }, 0, "", "", false);
    three(
        "  simulator CPU per report (us)", [](const RunFigures &r) { return r.sim_cpu_us; }, 1, "",
        "", false);
    rows.back().met = rate > 0 && !std::isnan(trivial)
                          ? (rate > 0.8 * trivial ? "simulator bound" : "daemon bound?")
                          : "";

    auto soak_row = [&](const std::string &figure, const std::vector<std::string> &failures,
                        size_t reports) {
        rows.push_back({figure, failures.empty() ? "pass" : "FAIL", "", "", "",
                        std::to_string(reports) + " reports, nothing lost", yes(failures.empty())});
    };
    size_t clean_reports = 0;
    std::vector<std::string> clean_failures;
    for (const RunFigures &r : d) {
        clean_failures.insert(clean_failures.end(), r.soak_failures.begin(), r.soak_failures.end());
        if (!r.why.empty())
            clean_failures.push_back(r.why);
        clean_reports = 100 + 1 + cfg.reports + cfg.strace_reports + cfg.restarts;
    }
    soak_row("soak: \"0\" reports and restarts, each run", clean_failures, clean_reports);
    rows.back().daemon += " (fds " + fmt(d[0].fds_start) + "->" + fmt(d[0].fds_end) + ", VmRSS " +
                          fmt(d[0].rss_start) + "->" + fmt(d[0].rss_end) + " KiB)";
    soak_row("soak: with faults mixed in", faults.failures, faults.reports);
    soak_row("soak: without killall", no_killall.failures, no_killall.reports);

    // Print and write the table.
    const char *head[] = {"figure", "daemon", "peer (dash)", "peer (busybox sh)",
                          "ratio",  "target", "met"};
    std::vector<size_t> width(7, 0);
    auto cells = [](const Row &r) {
        return std::vector<std::string>{r.figure, r.daemon, r.peer, r.busybox,
                                        r.ratio,  r.target, r.met};
    };
    for (size_t i = 0; i < 7; ++i)
        width[i] = std::strlen(head[i]);
    for (const Row &r : rows) {
        const auto c = cells(r);
        for (size_t i = 0; i < 7; ++i)
            width[i] = std::max(width[i], c[i].size());
    }
    auto print = [&](const std::vector<std::string> &c) {
        std::string line = "|";
        for (size_t i = 0; i < 7; ++i)
            line += " " + c[i] + std::string(width[i] - c[i].size(), ' ') + " |";
        std::printf("%s\n", line.c_str());
    };
    print({head, head + 7});
    std::vector<std::string> rule;
    for (size_t i = 0; i < 7; ++i)
        rule.push_back(std::string(width[i], '-'));
    print(rule);
    for (const Row &r : rows)
        print(cells(r));
    std::printf("\n%d run(s), medians; daemon %zu reports per run (%zu under strace), peer %zu "
                "(%zu under strace), %zu restarts each\n",
                cfg.runs, cfg.reports, cfg.strace_reports, cfg.peer_reports,
                cfg.peer_strace_reports, cfg.restarts);

    const std::string dir = cfg.csv.substr(0, cfg.csv.rfind('/'));
    if (dir != cfg.csv)
        (void)std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream csv(cfg.csv);
    auto quote = [](const std::string &s) {
        std::string q = "\"";
        for (char c : s)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    for (size_t i = 0; i < 7; ++i)
        csv << (i ? "," : "") << quote(head[i]);
    csv << "\n";
    for (const Row &r : rows) {
        const auto c = cells(r);
        for (size_t i = 0; i < 7; ++i)
            csv << (i ? "," : "") << quote(c[i]);
        csv << "\n";
    }
    std::fprintf(stderr, "bench: table written to %s\n", cfg.csv.c_str());
    bool soaks_ok =
        clean_failures.empty() && faults.failures.empty() && no_killall.failures.empty();
    return soaks_ok ? 0 : 1;
}
