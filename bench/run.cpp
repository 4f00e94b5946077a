// SPDX-License-Identifier: BSD-3-Clause
#include "run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "books.h"
#include "common/path_search.h"
#include "common/process.h"
#include "proc.h"
#include "session.h"
#include "stats.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// CPU of the simulator's processes (its FUSE server, recorder, namespace init), the watchdog's
// own subtree left out.
double sim_cpu_s(pid_t root, pid_t skip)
{
    // Walks the process tree from root with a stack of pids still to visit, rather than by
    // recursion.
    double total = 0;
    std::vector<pid_t> stack{root};
    while (!stack.empty()) {
        const pid_t pid = stack.back();
        stack.pop_back();
        // Leaving before the children are read keeps everything below this pid out of the sum too.
        if (pid == skip)
            continue;
        bench::ProcCpu cpu;
        // Adds a process's own time only; the time of children it has already reaped stays out. A
        // process that is gone adds nothing.
        if (bench::read_cpu(pid, cpu))
            total += cpu.self_s;
        // The kernel lists children by the thread that started them, so the file of every task has
        // to be read.
        for (const std::string &path : bench::task_files(pid, "children")) {
            std::ifstream in(path);
            for (pid_t child; in >> child;)
                stack.push_back(child);
        }
    }
    return total;
}

// True only when every thread has a tracer; TracerPid is 0 for one that has none. A process whose
// tasks cannot be listed counts as not traced, so a wait on this does not end early.
bool all_traced(pid_t pid)
{
    const std::vector<std::string> statuses = bench::task_files(pid, "status");
    bool traced = !statuses.empty();
    for (const std::string &path : statuses) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("TracerPid:", 0) == 0 &&
                std::strtol(line.c_str() + 10, nullptr, 10) == 0)
                traced = false;
    }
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
    const std::string strace = rig::common::find_in_path("strace");
    const pid_t tracer =
        strace.empty() ? -1
                       : rig::common::spawn(strace, {"strace", "-q", "-f", "-c", "-o", path, "-p",
                                                     std::to_string(session.daemon_pid())});
    if (tracer < 0) {
        std::fprintf(stderr, "modem-bench: strace: %s\n",
                     strace.empty() ? "not on PATH" : std::strerror(errno));
        unlink(path);
        return false;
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
    int run = 0;
    bench::Expect e;
    RunFigures f;
    pid_t pid = -1;
    // Where the tally stood after the warm-up; finish_subject leaves out what came before.
    size_t warm_complete = 0;
    size_t warm_reactions = 0;
    // Set at the end of begin_subject, so a subject that broke off earlier keeps 0.
    size_t restarts_left = 0;
};

// Start, warm-up, idle, the timed "0" reports and the strace batch: all but the restarts.
void begin_subject(const Config &cfg, const Subject &subject, bool idle, RawRows &raw, Live &live)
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
    const size_t warm_up = takes_reports(subject.kind) ? 100 : 0;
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
        bench::ProcCpu cpu0;
        bench::ProcCpu cpu1;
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
        add_raw(raw, live.run, subject.name, kCpuUs,
                (cpu1.self_s + cpu1.children_s - cpu0.self_s - cpu0.children_s) * 1e6 / n);
        add_raw(raw, live.run, subject.name, kWallUs,
                std::chrono::duration<double, std::micro>(t1 - t0).count() / n);
        add_raw(raw, live.run, subject.name, kSimCpuUs, (sim1 - sim0) * 1e6 / n);
    }

    if (subject.strace_reports > 0) {
        const size_t interrupted = session.tally().read_interrupted;
        double calls = 0;
        if (count_syscalls(session, subject.strace_reports, f.per_call, calls)) {
            e.zeros += subject.strace_reports;
            add_raw(raw, live.run, subject.name, kSyscalls, calls);
        } else {
            f.why = "strace batch failed";
        }
        // Attaching ends the blocked read with EINTR, which the watchdog logs as a failed read.
        e.interrupted += session.tally().read_interrupted - interrupted;
    }
    live.restarts_left = subject.restarts;
}

// Restarts a few at a time, each watchdog in turn, so that the machine's load, which other users
// change from minute to minute, falls alike on the figures compared.
void interleave_restarts(std::vector<Live> &lives)
{
    // Restarts taken from one watchdog before the next has its turn. With 25 to do, a watchdog
    // takes 10, 10 and 5 in three rounds; a round in which nobody has any left ends the loop.
    constexpr size_t kBlock = 10;
    for (bool any = true; any;) {
        any = false;
        for (Live &live : lives) {
            // A subject that broke off is passed over, and the others go on.
            if (!live.f.why.empty() || live.restarts_left == 0)
                continue;
            for (size_t i = 0; i < kBlock && live.restarts_left > 0; ++i, --live.restarts_left) {
                // The result is not looked at here: the restart counts as asked for either way,
                // and finish_subject takes the completed ones from the tally.
                live.session->restart(true);
                ++live.e.restarts;
            }
            any = true;
        }
    }
}

// The reaction figures, the footprint after it all, and the books.
void finish_subject(const Subject &subject, RawRows &raw, Live &live)
{
    RunFigures &f = live.f;
    if (!f.why.empty())
        return;
    const bench::Tally &t = live.session->tally();
    const size_t warm = live.warm_reactions;
    for (const auto &[figure, all] :
         {std::pair{kKillallMs, &t.to_killall_ms}, std::pair{kServiceMs, &t.to_service_ms},
          std::pair{kVoiceMs, &t.to_voice_ms}})
        for (size_t k = std::min(warm, all->size()); k < all->size(); ++k)
            add_raw(raw, live.run, subject.name, figure, (*all)[k]);
    f.restarts_complete = t.restarts_complete - live.warm_complete;

    const pid_t pid = live.pid;
    f.fds_end = bench::fd_count(pid);
    f.rss_end = bench::status_kib(pid, "VmRSS");
    f.hwm_end = bench::status_kib(pid, "VmHWM");
    f.threads_end = bench::status_value(pid, "Threads");
    if (subject.kind == Kind::trivial)
        return;
    if (subject.kind == Kind::floor) {
        // A floor writes no traces: its books are the restarts it carried out.
        if (f.restarts_complete != subject.restarts)
            f.soak_failures.push_back(std::to_string(f.restarts_complete) + " of " +
                                      std::to_string(subject.restarts) + " restarts complete");
        return;
    }
    bench::check_books(t, live.e, f.soak_failures);
    // An emulator's own translation cache grows as new paths run: only the native build's
    // descriptors and memory are held to staying flat.
    if (subject.kind != Kind::daemon)
        return;
    if (f.fds_end != f.fds_start)
        f.soak_failures.push_back("open fds " + std::to_string(f.fds_start) + " -> " +
                                  std::to_string(f.fds_end));
    if (f.rss_end > f.rss_start)
        f.soak_failures.push_back("VmRSS " + std::to_string(f.rss_start) + " -> " +
                                  std::to_string(f.rss_end) + " KiB");
}

// Strips a copy into a temporary file and leaves the binary itself as it was. Returns -1 when any
// step fails.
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

} // namespace

bool run_benchmark(const Config &cfg, const std::vector<Subject> &subjects, Results &results)
{
    // Run after run, every subject in each, so a change in the machine's load falls on all alike.
    results.runs.assign(subjects.size(), {});
    for (int run = 0; run < cfg.runs; ++run) {
        std::vector<Live> lives(subjects.size());
        for (size_t s = 0; s < subjects.size(); ++s) {
            std::fprintf(stderr, "bench: run %d/%d: %s\n", run + 1, cfg.runs,
                         subjects[s].name.c_str());
            lives[s].run = run + 1;
            begin_subject(cfg, subjects[s],
                          run == 0 && cfg.idle_s > 0 && subjects[s].kind == Kind::daemon,
                          results.raw, lives[s]);
        }
        std::fprintf(stderr, "bench: run %d/%d: restarts, each watchdog in turn\n", run + 1,
                     cfg.runs);
        interleave_restarts(lives);
        for (size_t s = 0; s < subjects.size(); ++s) {
            const Subject &subject = subjects[s];
            finish_subject(subject, results.raw, lives[s]);
            RunFigures &f = lives[s].f;
            if (!f.why.empty()) {
                std::fprintf(stderr, "bench: %s: %s\n", subject.name.c_str(), f.why.c_str());
                if (f.why.find("cannot run") != std::string::npos)
                    return false;
            }
            // The books are the daemon's to keep; the others' are shown, not held against it.
            const bool strict = subject.kind == Kind::daemon || subject.kind == Kind::emulated;
            for (const std::string &failure : f.soak_failures)
                std::fprintf(stderr, "bench: %s: %s: %s\n", subject.name.c_str(),
                             strict ? "soak" : "note", failure.c_str());
            results.runs[s].push_back(std::move(f));
        }
    }
    std::fprintf(stderr, "bench: daemon soak with faults, without killall\n");
    results.faults_soak = soak(MODEM_SIM_PATH, {cfg.daemon}, faults_soak_plan(cfg));
    results.without_killall_soak =
        soak(MODEM_SIM_PATH, {cfg.daemon}, without_killall_soak_plan(cfg));
    for (const SoakResult *r : {&results.faults_soak, &results.without_killall_soak})
        for (const std::string &failure : r->failures)
            std::fprintf(stderr, "bench: soak: %s\n", failure.c_str());
    results.stripped_size = stripped_size(cfg, cfg.target);
    return true;
}

} // namespace bench
