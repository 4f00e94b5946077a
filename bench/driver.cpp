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
#include <functional>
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
    size_t emulated_reports = 10000;
    size_t strace_reports = 10000;
    size_t peer_strace_reports = 1000;
    size_t restarts = 1000;
    size_t peer_restarts = 300; // peers' and the emulated build's: shown, held to no target
    int idle_s = 30;
    size_t fault_cycles = 100;
    size_t zeros_per_cycle = 1000;
    bool busybox = true;
    std::string daemon = "build/musl-native/modem-watchdog";
    std::string target = "build/target/modem-watchdog";
    std::string emulator = "qemu-aarch64-static";
    std::string floor_system = "build/bench/floor-system";
    std::string floor_spawn = "build/bench/floor-spawn";
    std::string trivial = "build/bench/trivial-reader";
    std::string peer = "bench/peer.sh";
    std::string csv = "build/bench/results.csv";
    std::string strip = "aarch64-linux-gnu-strip";
};

// daemon: the native build, whose books are kept strictly; emulated: the shipped aarch64 build
// under qemu; trivial: the daemon's calls per report with fixed text, and no recovery; floor: a
// program that does only the recovery, and writes no traces to count reports by; peer: a shell
// watchdog on the device's shells; reference: a shell the device lacks.
enum class Kind { daemon, emulated, trivial, floor, peer, reference };

struct Subject {
    std::string name;
    std::vector<std::string> command;
    Kind kind;
    size_t reports;        // "0" reports timed for CPU; none for a floor
    size_t strace_reports; // "0" reports under strace; 0: not counted
    size_t restarts;
};

struct RunFigures {
    std::string why; // empty when the run completed
    double cpu_us = nan;
    double wall_us = nan;
    double sim_cpu_us = nan;
    double syscalls = nan;
    std::map<std::string, double> per_call;
    double killall_median = nan, killall_p99 = nan;
    size_t restarts_complete = 0;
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

// One watchdog on its own simulated device, from its start to its last restart.
struct Live {
    std::unique_ptr<bench::Session> session;
    bench::Expect e;
    RunFigures f;
    pid_t pid = -1;
    size_t warm_complete = 0;
    size_t warm_reactions = 0;
    size_t restarts_left = 0;
};

// Start, warm-up, idle, the timed "0" reports and the strace batch: all but the restarts.
void begin_subject(const Config &cfg, const Subject &subject, bool idle, Live &live)
{
    RunFigures &f = live.f;
    live.session = std::make_unique<bench::Session>(MODEM_SIM_PATH, std::vector<std::string>{},
                                                    subject.command);
    bench::Session &session = *live.session;
    if (!session.started(f.why))
        return;
    const pid_t pid = live.pid = session.daemon_pid();
    bench::Expect &e = live.e;
    // Both paths once before the start figures: the first restart touches stack pages.
    const size_t warm_up = subject.kind == Kind::floor ? 0 : 100;
    if ((warm_up > 0 && !session.zeros(warm_up)) ||
        (subject.restarts > 0 && !session.restart(true))) {
        f.why = "warm-up stalled";
        return;
    }
    e.zeros += warm_up;
    e.restarts += subject.restarts > 0 ? 1 : 0;
    live.warm_complete = session.tally().restarts_complete;
    live.warm_reactions = session.tally().to_service_ms.size();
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

    if (subject.reports > 0) {
        bench::ProcCpu cpu0, cpu1;
        bench::read_cpu(pid, cpu0);
        const double sim0 = sim_cpu_s(session.sim_pid(), pid);
        const auto t0 = Clock::now();
        if (!session.zeros(subject.reports)) {
            f.why = "\"0\" reports stalled";
            return;
        }
        const auto t1 = Clock::now();
        bench::read_cpu(pid, cpu1);
        const double sim1 = sim_cpu_s(session.sim_pid(), pid);
        e.zeros += subject.reports;
        const double n = static_cast<double>(subject.reports);
        f.cpu_us = (cpu1.self_s + cpu1.children_s - cpu0.self_s - cpu0.children_s) * 1e6 / n;
        f.wall_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
        f.sim_cpu_us = (sim1 - sim0) * 1e6 / n;
    }

    if (subject.strace_reports > 0) {
        const size_t interrupted = session.tally().read_interrupted;
        if (count_syscalls(session, subject.strace_reports, f.per_call, f.syscalls))
            e.zeros += subject.strace_reports;
        else
            f.why = "strace batch failed";
        // Attaching ends the blocked read with EINTR, which the watchdog logs as a failed read.
        e.interrupted += session.tally().read_interrupted - interrupted;
    }
    live.restarts_left = subject.restarts;
}

// Restarts a few at a time, each watchdog in turn, so that the machine's load, which other users
// change from minute to minute, falls alike on the figures compared.
void interleave_restarts(std::vector<Live> &lives)
{
    constexpr size_t block = 10;
    for (bool any = true; any;) {
        any = false;
        for (Live &live : lives) {
            if (!live.f.why.empty() || live.restarts_left == 0)
                continue;
            for (size_t i = 0; i < block && live.restarts_left > 0; ++i, --live.restarts_left) {
                live.session->restart(true);
                ++live.e.restarts;
            }
            any = true;
        }
    }
}

// The reaction figures, the footprint after it all, and the books.
RunFigures finish_subject(const Subject &subject, Live &live)
{
    RunFigures &f = live.f;
    if (!f.why.empty())
        return std::move(f);
    const bench::Tally &t = live.session->tally();
    const size_t warm = live.warm_reactions;
    auto measured = [warm](const std::vector<double> &all) {
        return std::vector<double>(all.begin() + static_cast<long>(std::min(warm, all.size())),
                                   all.end());
    };
    f.service_median = median(measured(t.to_service_ms));
    f.service_p99 = percentile(measured(t.to_service_ms), 0.99);
    f.voice_median = median(measured(t.to_voice_ms));
    f.voice_p99 = percentile(measured(t.to_voice_ms), 0.99);
    f.killall_median = median(measured(t.to_killall_ms));
    f.killall_p99 = percentile(measured(t.to_killall_ms), 0.99);
    f.restarts_complete = t.restarts_complete - live.warm_complete;

    const pid_t pid = live.pid;
    f.fds_end = bench::fd_count(pid);
    f.rss_end = bench::status_kib(pid, "VmRSS");
    f.hwm_end = bench::status_kib(pid, "VmHWM");
    f.threads_end = bench::status_value(pid, "Threads");
    if (subject.kind == Kind::trivial)
        return std::move(f);
    if (subject.kind == Kind::floor) {
        // A floor writes no traces: its books are the restarts it carried out.
        if (f.restarts_complete != subject.restarts)
            f.soak_failures.push_back(std::to_string(f.restarts_complete) + " of " +
                                      std::to_string(subject.restarts) + " restarts complete");
        return std::move(f);
    }
    bench::check_books(t, live.e, f.soak_failures);
    // An emulator's own translation cache grows as new paths run: only the native build's
    // descriptors and memory are held to staying flat.
    if (subject.kind != Kind::daemon)
        return std::move(f);
    if (f.fds_end != f.fds_start)
        f.soak_failures.push_back("open fds " + std::to_string(f.fds_start) + " -> " +
                                  std::to_string(f.fds_end));
    if (f.rss_end > f.rss_start)
        f.soak_failures.push_back("VmRSS " + std::to_string(f.rss_start) + " -> " +
                                  std::to_string(f.rss_end) + " KiB");
    return std::move(f);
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

using Runs = std::vector<RunFigures>;
using Get = std::function<double(const RunFigures &)>;

std::string yes(bool met)
{
    return met ? "yes" : "NO";
}

// Median over runs of one figure.
double over_runs(const Runs &runs, const Get &get)
{
    std::vector<double> values;
    for (const RunFigures &r : runs)
        values.push_back(get(r));
    return median(values);
}

// One figure of a against b, run by run (the runs take turns, so run i of each shares the
// machine's load): a / b, or a - b.
std::vector<double> paired(const Runs &a, const Runs &b, const Get &get, bool ratio)
{
    std::vector<double> values;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        values.push_back(ratio ? get(a[i]) / get(b[i]) : get(a[i]) - get(b[i]));
    return values;
}

std::vector<double> each_run(const Runs &runs, const Get &get)
{
    std::vector<double> values;
    for (const RunFigures &r : runs)
        values.push_back(get(r));
    return values;
}

std::vector<double> known_values(std::vector<double> values)
{
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    return values;
}

std::string signed_fmt(double v, int digits)
{
    return (v >= 0 ? "+" : "") + fmt(v, digits);
}

// "min / median / max" of per-run values.
std::string spread(const std::vector<double> &values, int digits, bool sign = false)
{
    const std::vector<double> v = known_values(values);
    if (v.empty())
        return "n/a";
    auto f = [&](double x) { return sign ? signed_fmt(x, digits) : fmt(x, digits); };
    return f(v.front()) + " / " + f(median(v)) + " / " + f(v.back());
}

// Met when the median run meets it; the runs that miss are counted either way.
std::string met_over_runs(const std::vector<double> &values, const std::function<bool(double)> &ok)
{
    const std::vector<double> v = known_values(values);
    if (v.empty())
        return "n/a";
    size_t good = 0;
    for (double x : v)
        good += ok(x) ? 1 : 0;
    const std::string verdict = yes(ok(median(v)));
    return good == v.size() ? verdict
                            : verdict + " (" + std::to_string(good) + " of " +
                                  std::to_string(v.size()) + " runs)";
}

using Table = std::vector<std::vector<std::string>>;

void print_table(const std::vector<std::string> &head, const Table &rows)
{
    std::vector<size_t> width;
    for (const std::string &h : head)
        width.push_back(h.size());
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    auto print = [&](const std::vector<std::string> &cells) {
        std::string line = "|";
        for (size_t i = 0; i < cells.size(); ++i)
            line += " " + cells[i] + std::string(width[i] - cells[i].size(), ' ') + " |";
        std::printf("%s\n", line.c_str());
    };
    print(head);
    std::vector<std::string> rule;
    for (size_t w : width)
        rule.push_back(std::string(w, '-'));
    print(rule);
    for (const auto &row : rows)
        print(row);
}

void write_csv(const std::string &path, const std::vector<std::string> &head, const Table &rows)
{
    std::ofstream csv(path);
    auto quote = [](const std::string &text) {
        std::string q = "\"";
        for (char c : text)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    auto line = [&](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size(); ++i)
            csv << (i ? "," : "") << quote(cells[i]);
        csv << "\n";
    };
    line(head);
    for (const auto &row : rows)
        line(row);
    if (!csv)
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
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
    std::fprintf(
        stderr,
        "usage: modem-bench [--quick] [--runs=N] [--reports=N] [--peer-reports=N]\n"
        "  [--emulated-reports=N] [--strace-reports=N] [--peer-strace-reports=N]\n"
        "  [--restarts=N] [--peer-restarts=N] [--idle=S] [--fault-cycles=N] [--zeros-per-cycle=N]\n"
        "  [--no-busybox] [--daemon=PATH] [--target=PATH] [--trivial=PATH]\n"
        "  [--floor-system=PATH] [--floor-spawn=PATH] [--peer=PATH] [--csv=PATH]\n");
    return 2;
}

bool parse_config(int argc, char **argv, Config &cfg)
{
    for (int i = 1; i < argc; ++i) {
        std::string v;
        const char *a = argv[i];
        auto count = [&v] { return static_cast<size_t>(std::strtoull(v.c_str(), nullptr, 10)); };
        if (std::strcmp(a, "--quick") == 0) {
            cfg.runs = 1;
            cfg.reports = 10000;
            cfg.peer_reports = 1000;
            cfg.emulated_reports = 1000;
            cfg.strace_reports = 2000;
            cfg.peer_strace_reports = 200;
            cfg.restarts = 100;
            cfg.peer_restarts = 50;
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
        } else if (parse_flag(a, "--emulated-reports", v)) {
            cfg.emulated_reports = count();
        } else if (parse_flag(a, "--strace-reports", v)) {
            cfg.strace_reports = count();
        } else if (parse_flag(a, "--peer-strace-reports", v)) {
            cfg.peer_strace_reports = count();
        } else if (parse_flag(a, "--restarts", v)) {
            cfg.restarts = count();
        } else if (parse_flag(a, "--peer-restarts", v)) {
            cfg.peer_restarts = count();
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
        } else if (parse_flag(a, "--trivial", v)) {
            cfg.trivial = v;
        } else if (parse_flag(a, "--floor-system", v)) {
            cfg.floor_system = v;
        } else if (parse_flag(a, "--floor-spawn", v)) {
            cfg.floor_spawn = v;
        } else if (parse_flag(a, "--peer", v)) {
            cfg.peer = v;
        } else if (parse_flag(a, "--csv", v)) {
            cfg.csv = v;
        } else {
            return false;
        }
    }
    char resolved[PATH_MAX];
    for (std::string *path :
         {&cfg.daemon, &cfg.peer, &cfg.target, &cfg.trivial, &cfg.floor_system, &cfg.floor_spawn})
        if (realpath(path->c_str(), resolved) != nullptr)
            *path = resolved;
    return true;
}

std::vector<Subject> make_subjects(const Config &cfg)
{
    std::vector<Subject> subjects = {
        {"daemon", {cfg.daemon}, Kind::daemon, cfg.reports, cfg.strace_reports, cfg.restarts},
        {"daemon, aarch64 under qemu",
         {cfg.emulator, cfg.target},
         Kind::emulated,
         cfg.emulated_reports,
         0,
         cfg.peer_restarts},
        {"trivial reader", {cfg.trivial}, Kind::trivial, cfg.reports, 0, 0},
        {"floor: system()", {cfg.floor_system}, Kind::floor, 0, 0, cfg.restarts},
        {"floor: spawned", {cfg.floor_spawn}, Kind::floor, 0, 0, cfg.restarts},
    };
    auto peer = [&](const std::string &name, std::vector<std::string> shell, const char *reader,
                    Kind kind) {
        shell.push_back(cfg.peer);
        shell.emplace_back(reader);
        subjects.push_back({name, std::move(shell), kind, cfg.peer_reports, cfg.peer_strace_reports,
                            cfg.peer_restarts});
    };
    peer("peer: dash, dd", {"/usr/bin/dash"}, "dd", Kind::peer);
    if (cfg.busybox) {
        peer("peer: busybox sh, dd", {"/bin/busybox", "sh"}, "dd", Kind::peer);
        peer("peer: busybox sh, busybox dd", {"/bin/busybox", "sh"}, "busybox-dd", Kind::peer);
        peer("peer: busybox sh, read -n 10", {"/bin/busybox", "sh"}, "read-n", Kind::peer);
    }
    peer("reference: bash, read -N 10", {"/usr/bin/bash"}, "read-N", Kind::reference);
    return subjects;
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

// What each watchdog and floor did, medians over the runs.
Table subject_table(const std::vector<Subject> &subjects, const std::vector<Runs> &figures)
{
    Table rows;
    for (size_t i = 0; i < subjects.size(); ++i) {
        const Runs &r = figures[i];
        rows.push_back(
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
    return rows;
}

struct Reaction {
    const char *what;
    Get median, p99;
};

const std::vector<Reaction> &reactions()
{
    static const std::vector<Reaction> all = {
        {"first killall running", [](const RunFigures &r) { return r.killall_median; },
         [](const RunFigures &r) { return r.killall_p99; }},
        {"first service end", [](const RunFigures &r) { return r.service_median; },
         [](const RunFigures &r) { return r.service_p99; }},
        {"voice server start", [](const RunFigures &r) { return r.voice_median; },
         [](const RunFigures &r) { return r.voice_p99; }},
    };
    return all;
}

// The most the daemon may add to the bare system() recovery, per figure.
constexpr double overhead_target_ms = 0.3;
// How much less CPU per report than a shell watchdog on the device's shells.
constexpr double cpu_target_ratio = 5;
// The most CPU per report the daemon may take over the bare calls: its parse and two formatted
// lines are small beside eight FUSE round trips.
constexpr double cpu_limit_ratio = 1.25;

} // namespace

int main(int argc, char **argv)
{
    Config cfg;
    if (!parse_config(argc, argv, cfg))
        return usage();
    const std::vector<Subject> subjects = make_subjects(cfg);

    // Run after run, every subject in each, so a change in the machine's load falls on all alike.
    std::vector<Runs> figures(subjects.size());
    for (int run = 0; run < cfg.runs; ++run) {
        std::vector<Live> lives(subjects.size());
        for (size_t s = 0; s < subjects.size(); ++s) {
            std::fprintf(stderr, "bench: run %d/%d: %s\n", run + 1, cfg.runs,
                         subjects[s].name.c_str());
            begin_subject(cfg, subjects[s],
                          run == 0 && cfg.idle_s > 0 && subjects[s].kind == Kind::daemon, lives[s]);
        }
        std::fprintf(stderr, "bench: run %d/%d: restarts, each watchdog in turn\n", run + 1,
                     cfg.runs);
        interleave_restarts(lives);
        for (size_t s = 0; s < subjects.size(); ++s) {
            const Subject &subject = subjects[s];
            RunFigures f = finish_subject(subject, lives[s]);
            if (!f.why.empty()) {
                std::fprintf(stderr, "bench: %s: %s\n", subject.name.c_str(), f.why.c_str());
                if (f.why.find("cannot run") != std::string::npos)
                    return 77;
            }
            // The books are the daemon's to keep; the others' are shown, not held against it.
            const bool strict = subject.kind == Kind::daemon || subject.kind == Kind::emulated;
            for (const std::string &failure : f.soak_failures)
                std::fprintf(stderr, "bench: %s: %s: %s\n", subject.name.c_str(),
                             strict ? "soak" : "note", failure.c_str());
            figures[s].push_back(std::move(f));
        }
    }
    std::fprintf(stderr, "bench: daemon soak with faults, without killall\n");
    const bench::SoakResult faults = bench::soak(
        MODEM_SIM_PATH, {cfg.daemon}, {0, 0, cfg.fault_cycles, cfg.zeros_per_cycle, false, 0});
    const bench::SoakResult no_killall =
        bench::soak(MODEM_SIM_PATH, {cfg.daemon}, {cfg.zeros_per_cycle, 20, 5, 100, true, 0});
    for (const auto *r : {&faults, &no_killall})
        for (const std::string &failure : r->failures)
            std::fprintf(stderr, "bench: soak: %s\n", failure.c_str());

    auto runs_of = [&](Kind kind, size_t nth = 0) -> const Runs & {
        for (size_t i = 0; i < subjects.size(); ++i)
            if (subjects[i].kind == kind && nth-- == 0)
                return figures[i];
        return figures[0];
    };
    const Runs &d = runs_of(Kind::daemon);
    const Runs &emulated = runs_of(Kind::emulated);
    const Runs &trivial = runs_of(Kind::trivial);
    const Runs &floor_system = runs_of(Kind::floor, 0);
    const Runs &floor_spawn = runs_of(Kind::floor, 1);
    Table rows;
    auto row = [&rows](std::string figure, std::string value, std::string against, std::string runs,
                       std::string target, std::string met) {
        rows.push_back({std::move(figure), std::move(value), std::move(against), std::move(runs),
                        std::move(target), std::move(met)});
    };
    const std::string daemon_cpu = "daemon " + fmt(over_runs(d, cpu_of)) + " us";

    // CPU per report against every shell watchdog; bash is shown, not a target.
    for (size_t i = 0; i < subjects.size(); ++i) {
        const Subject &peer = subjects[i];
        if (peer.kind != Kind::peer && peer.kind != Kind::reference)
            continue;
        const std::vector<double> ratios = paired(figures[i], d, cpu_of, true);
        const bool target = peer.kind == Kind::peer;
        row("CPU per \"0\" report, " + peer.name + " / daemon", daemon_cpu,
            fmt(over_runs(figures[i], cpu_of)) + " us", spread(ratios, 1),
            target ? ">= " + fmt(cpu_target_ratio, 0) + "x" : "reference",
            target ? met_over_runs(ratios, [](double x) { return x >= cpu_target_ratio; }) : "");
    }
    // The same calls with fixed text: the least any watcher pays here per report.
    const std::vector<double> over_limit = paired(d, trivial, cpu_of, true);
    row("CPU per \"0\" report, daemon / trivial reader (the same calls, fixed text)", daemon_cpu,
        "trivial reader " + fmt(over_runs(trivial, cpu_of)) + " us", spread(over_limit, 2),
        "<= " + fmt(cpu_limit_ratio, 2),
        met_over_runs(over_limit, [](double x) { return x <= cpu_limit_ratio; }));
    row("CPU per \"0\" report, aarch64 under qemu / native", daemon_cpu,
        "qemu " + fmt(over_runs(emulated, cpu_of)) + " us",
        spread(paired(emulated, d, cpu_of, true), 1), "", "");

    // System calls against the floor: the calls one report cannot do without.
    const std::vector<double> calls = each_run(d, calls_of);
    row("system calls per \"0\" report", "daemon " + fmt(over_runs(d, calls_of)), "floor 8",
        spread(calls, 2), "8", met_over_runs(calls, [](double x) { return std::lround(x) <= 8; }));
    const std::map<std::string, double> floor = {{"lseek", 1}, {"read", 1},   {"write", 4},
                                                 {"open", 1},  {"openat", 1}, {"close", 1}};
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
        const double base = fl == floor.end() ? 0 : fl->second;
        const std::vector<double> counts = each_run(d, get);
        row("  " + name + " per report", "daemon " + fmt(over_runs(d, get)),
            "floor " + fmt(base, 0), spread(counts, 2), fmt(base, 0),
            met_over_runs(counts, [base](double x) { return x <= base + 0.005; }));
    }

    // The reaction against the same recovery with nothing else: what the daemon itself adds.
    for (const Reaction &r : reactions()) {
        for (const auto &[stat, get] :
             {std::make_pair("median", r.median), std::make_pair("p99", r.p99)}) {
            const std::vector<double> over = paired(d, floor_system, get, false);
            row(std::string("restart: read to ") + r.what + ", " + stat +
                    ", daemon - floor system() (ms)",
                "daemon " + fmt(over_runs(d, get)), "floor " + fmt(over_runs(floor_system, get)),
                spread(over, 2, true), "<= +" + fmt(overhead_target_ms, 1),
                met_over_runs(over, [](double x) { return x <= overhead_target_ms; }));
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
    for (size_t i = 0; i < subjects.size(); ++i) {
        if (subjects[i].kind != Kind::peer && subjects[i].kind != Kind::reference)
            continue;
        row("restart: read to voice server start, median, " + subjects[i].name + " / daemon",
            "daemon " + fmt(over_runs(d, voice.median)) + " ms",
            fmt(over_runs(figures[i], voice.median)) + " ms",
            spread(paired(figures[i], d, voice.median, true), 2), "", "");
    }

    const long size = stripped_size(cfg, cfg.target);
    row("stripped size, aarch64 (KiB)", fmt(static_cast<double>(size) / 1024.0, 1), "", "", "<= 48",
        yes(size > 0 && size <= 48 * 1024));
    for (const auto &[figure, get] :
         {std::make_pair("peak resident VmHWM, idle (KiB)",
                         Get([](const RunFigures &r) { return known(r.hwm_idle); })),
          std::make_pair("peak resident VmHWM, after the soak (KiB)",
                         Get([](const RunFigures &r) { return known(r.hwm_end); }))}) {
        const std::vector<double> kib = each_run(d, get);
        row(figure, "daemon " + fmt(over_runs(d, get), 0), "", spread(kib, 0), "<= 128",
            met_over_runs(kib, [](double x) { return x <= 128; }));
    }
    row("threads idle / after the soak",
        "daemon " + fmt(d[0].threads_idle) + " / " + fmt(d[0].threads_end), "", "",
        "2 (main, watcher)", yes(d[0].threads_idle == 2 && d[0].threads_end == 2));
    if (cfg.idle_s > 0) {
        const long allowed = (cfg.idle_s + 9) / 10;
        row("wake-ups while idle over " + std::to_string(cfg.idle_s) + " s",
            "daemon " + fmt(d[0].wakeups), "", "",
            "<= " + std::to_string(allowed) + " (10 s sleep)",
            yes(d[0].wakeups >= 0 && d[0].wakeups <= allowed));
    }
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

    std::vector<std::string> clean_failures;
    for (const RunFigures &r : d) {
        clean_failures.insert(clean_failures.end(), r.soak_failures.begin(), r.soak_failures.end());
        if (!r.why.empty())
            clean_failures.push_back(r.why);
    }
    const size_t clean_reports = 100 + 1 + cfg.reports + cfg.strace_reports + cfg.restarts;
    auto soak_row = [&](const std::string &figure, const std::vector<std::string> &failures,
                        size_t reports, const std::string &detail) {
        row(figure, (failures.empty() ? "pass" : "FAIL") + detail, "", "",
            std::to_string(reports) + " reports, nothing lost", yes(failures.empty()));
    };
    soak_row("soak: \"0\" reports and restarts, each run", clean_failures, clean_reports,
             " (fds " + fmt(d[0].fds_start) + "->" + fmt(d[0].fds_end) + ", VmRSS " +
                 fmt(d[0].rss_start) + "->" + fmt(d[0].rss_end) + " KiB)");
    soak_row("soak: with faults mixed in", faults.failures, faults.reports, "");
    soak_row("soak: without killall", no_killall.failures, no_killall.reports, "");

    const std::vector<std::string> subject_head = {"subject",
                                                   "CPU per \"0\" report (us)",
                                                   "system calls per report",
                                                   "read to first killall, median / p99 (ms)",
                                                   "read to first service end, median / p99 (ms)",
                                                   "read to voice server start, median / p99 (ms)",
                                                   "VmHWM idle (KiB)"};
    const std::vector<std::string> head = {
        "figure", "value", "against", "per run: min / median / max", "target", "met"};
    const Table subject_rows = subject_table(subjects, figures);
    print_table(subject_head, subject_rows);
    std::printf("\n");
    print_table(head, rows);
    std::printf("\n%d run(s), medians; per run: daemon %zu reports (%zu under strace) and %zu "
                "restarts, floors %zu restarts, under qemu %zu reports and %zu restarts, peers %zu "
                "reports (%zu under strace) and %zu restarts\n",
                cfg.runs, cfg.reports, cfg.strace_reports, cfg.restarts, cfg.restarts,
                cfg.emulated_reports, cfg.peer_restarts, cfg.peer_reports, cfg.peer_strace_reports,
                cfg.peer_restarts);

    const std::string dir = cfg.csv.substr(0, cfg.csv.rfind('/'));
    if (dir != cfg.csv)
        (void)std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string subjects_csv = (dir != cfg.csv ? dir + "/" : "") + "subjects.csv";
    write_csv(subjects_csv, subject_head, subject_rows);
    write_csv(cfg.csv, head, rows);
    std::fprintf(stderr, "bench: tables written to %s and %s\n", subjects_csv.c_str(),
                 cfg.csv.c_str());
    const bool soaks_ok =
        clean_failures.empty() && faults.failures.empty() && no_killall.failures.empty();
    return soaks_ok ? 0 : 1;
}
