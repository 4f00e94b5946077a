// SPDX-License-Identifier: BSD-3-Clause
// The benchmark's guest side: started by init beside the daemon, it measures each subject in
// turn in this guest, by its own clock and accounting, writes one CSV row per figure to the
// port modem.bench, and powers the guest off.
//   device-bench REPORTS RESTARTS RUNS COUNTED
// Each run: every subject's "0" reports (REPORTS, then COUNTED more under the call counter),
// then RESTARTS restarts each, taken a block at a time by the subjects in turn.
#include "common/names.h"
#include "common/virtio_port.h"
#include "feed.h"
#include "figures.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"
#include "subjects.h"
#include "syscalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/reboot.h>
#include <unistd.h>

namespace device_bench {

namespace {

constexpr const char *kPortName = "modem.bench";
constexpr const char *kBenchDir = "/usr/libexec/modem-bench/";
constexpr int kWarmupReports = 20;
constexpr int kRestartBlock = 10;
constexpr useconds_t kSettleUs = 50000;

struct Plan {
    int reports = 0;
    int restarts = 0;
    int runs = 0;
    int counted = 0;
};

// One figure on out, the host's port.
void row(FILE *out, int run, const Subject &subject, const char *figure, double value)
{
    std::fprintf(out, "%d,%s,%s,%.3f\n", run, subject.name.c_str(), figure, value);
    std::fflush(out);
}

FILE *open_port()
{
    const std::string node = rig::common::virtio_port_node(kPortName);
    FILE *port = node.empty() ? nullptr : std::fopen(node.c_str(), "we");
    if (port == nullptr)
        std::fprintf(stderr, "device-bench: no port named %s\n", kPortName);
    return port;
}

// Every subject the table gives the booted device, its own files where boot-bench put them; false
// after a line on stderr naming one that is not there.
bool make_subjects(std::vector<Subject> &all)
{
    for (const bench::SubjectRow &entry : bench::kSubjectRows) {
        if (entry.device.words[0] == nullptr)
            continue;
        Subject subject{entry.name, entry.kind, {}};
        for (const char *word : entry.device.words) {
            if (word == nullptr || entry.kind == bench::Kind::daemon)
                break;
            if (word[0] != bench::kOwnFileMark) {
                subject.argv.emplace_back(word);
                continue;
            }
            subject.argv.push_back(kBenchDir + std::string(word + 1));
            if (access(subject.argv.back().c_str(), R_OK) != 0) {
                std::fprintf(stderr, "device-bench: %s: %s: %s\n", entry.name,
                             subject.argv.back().c_str(), std::strerror(errno));
                return false;
            }
        }
        all.push_back(subject);
    }
    return true;
}

bool zero_reports(Feed &feed, int count)
{
    for (int k = 0; k < count; ++k) {
        if (!post_report(feed, "0\n") || !wait_driver(feed, "read "))
            return false;
    }
    return true;
}

// One restart from a subject waiting in its read until it reads again; the times from the post
// to the first command's start and to the voice server's, in ms.
bool one_restart(Feed &feed, double &first_ms, double &voice_ms)
{
    int64_t first = 0;
    int64_t voice = 0;
    if (!start_services(feed))
        return false;
    drop_datagrams(feed);
    const int64_t posted = rig::protocol::usec_since_start();
    if (!post_report(feed, "1\n") || !wait_datagram(feed, rig::protocol::kind::kCmdStart, first) ||
        !wait_datagram(feed, rig::protocol::kind::kVoiceStart, voice) ||
        !wait_driver(feed, "read "))
        return false;
    first_ms = static_cast<double>(first - posted) / 1e3;
    voice_ms = static_cast<double>(voice - posted) / 1e3;
    return true;
}

bool warm_up(Feed &feed, const Subject &subject)
{
    double first = 0;
    double voice = 0;
    return resume_subject(feed, subject) &&
           (!bench::takes_reports(subject.kind) || zero_reports(feed, kWarmupReports)) &&
           (!bench::takes_restarts(subject.kind) || one_restart(feed, first, voice)) &&
           pause_subject(feed, subject);
}

bool measure_reports(Feed &feed, const Plan &plan, FILE *out, int run, const Subject &subject)
{
    if (!resume_subject(feed, subject))
        return false;
    const int64_t cpu = cpu_ns(subject);
    const int64_t start = rig::protocol::usec_since_start();
    if (cpu < 0 || !zero_reports(feed, plan.reports))
        return false;
    const int64_t wall = rig::protocol::usec_since_start() - start;
    const int64_t after = cpu_ns(subject);
    if (after < 0)
        return false;
    row(out, run, subject, bench::kCpuUs, static_cast<double>(after - cpu) / 1e3 / plan.reports);
    row(out, run, subject, bench::kWallUs, static_cast<double>(wall) / plan.reports);

    Counter counter;
    // The attached tasks restart their calls once the reader has; the mark comes after them.
    if (!start_counting(subject_processes(subject), counter) || !wait_driver(feed, "read ") ||
        usleep(kSettleUs) != 0 || !mark_counting(counter) || !zero_reports(feed, plan.counted))
        return false;
    const long calls = stop_counting(counter);
    if (calls < 0)
        return false;
    row(out, run, subject, bench::kSyscalls, static_cast<double>(calls) / plan.counted);
    return pause_subject(feed, subject);
}

bool measure_restarts(Feed &feed, FILE *out, int run, const Subject &subject, int count)
{
    if (!resume_subject(feed, subject))
        return false;
    for (int k = 0; k < count; ++k) {
        double first = 0;
        double voice = 0;
        if (!one_restart(feed, first, voice))
            return false;
        row(out, run, subject, bench::kKillallMs, first);
        row(out, run, subject, bench::kVoiceMs, voice);
    }
    return pause_subject(feed, subject);
}

// Every subject started, waiting in its read, warmed up and paused, the daemon first.
bool start_subjects(Feed &feed, std::vector<Subject> &all)
{
    const auto daemon = std::find_if(all.begin(), all.end(), [](const Subject &subject) {
        return subject.kind == bench::Kind::daemon;
    });
    if (daemon == all.end()) {
        std::fprintf(stderr, "device-bench: no daemon among the subjects\n");
        return false;
    }
    daemon->pid = wait_for_daemon();
    if (daemon->pid < 0 || !pause_subject(feed, *daemon))
        return false;
    for (Subject &subject : all) {
        if (subject.kind != bench::Kind::daemon &&
            (!start_subject(feed, subject) || !pause_subject(feed, subject)))
            return false;
        if (!warm_up(feed, subject))
            return false;
    }
    return true;
}

bool measure_run(Feed &feed, const Plan &plan, FILE *out, int run, const std::vector<Subject> &all)
{
    const bool reports_measured = std::all_of(all.begin(), all.end(), [&](const Subject &subject) {
        return !bench::takes_reports(subject.kind) ||
               measure_reports(feed, plan, out, run, subject);
    });
    if (!reports_measured)
        return false;
    for (int done = 0; done < plan.restarts; done += kRestartBlock) {
        for (const Subject &subject : all) {
            const int block = std::min(kRestartBlock, plan.restarts - done);
            if (bench::takes_restarts(subject.kind) &&
                !measure_restarts(feed, out, run, subject, block))
                return false;
        }
    }
    return true;
}

bool run_plan(const Plan &plan, FILE *out)
{
    Feed feed;
    std::vector<Subject> all;
    if (!make_subjects(all) || !stop_agent() || !open_feed(feed) || !start_subjects(feed, all))
        return false;
    for (int run = 1; run <= plan.runs; ++run) {
        if (!measure_run(feed, plan, out, run, all))
            return false;
    }
    return true;
}

// A count of the plan: a whole number from 1 on; false when the text is not one.
bool parse_count(const char *text, int &count)
{
    count = rig::common::decimal_number(text);
    return count >= 1;
}

} // namespace

} // namespace device_bench

int main(int argc, char **argv)
{
    using namespace device_bench;
    Plan plan;
    if (argc != 5 || !parse_count(argv[1], plan.reports) || !parse_count(argv[2], plan.restarts) ||
        !parse_count(argv[3], plan.runs) || !parse_count(argv[4], plan.counted)) {
        std::fprintf(stderr, "usage: device-bench REPORTS RESTARTS RUNS COUNTED\n");
        return 2;
    }
    // The services and tracers it starts end unwatched.
    signal(SIGCHLD, SIG_IGN);
    rig::protocol::events_init(false);
    FILE *out = open_port();
    if (out != nullptr) {
        std::fprintf(out, "run,subject,figure,value\n");
        std::fprintf(out, run_plan(plan, out) ? "# done\n" : "# failed\n");
        std::fclose(out);
    }
    sync();
    reboot(RB_POWER_OFF);
}
