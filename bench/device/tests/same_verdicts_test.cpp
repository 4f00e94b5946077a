// SPDX-License-Identifier: BSD-3-Clause
// Both benches judge alike: the raw rows of table-test's runs, taken as the simulated device
// bench takes its runs (a median and a p99 of each run's restarts), give its figure table the same
// verdicts as the booted device bench's table gives them.
//   same_verdicts_test DEVICE_BENCH_TABLE RAW_CSV
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raw.h"
#include "removed_on_signal.h"
#include "rows.h"

namespace {

std::string table_program;
std::string raw_csv;

// The simulated device bench's runs of one subject, from its raw rows.
bench::Runs host_runs(const bench::RawRows &rows, const std::string &subject)
{
    const bench::Reduce med = [](const bench::Values &v) { return bench::median(v); };
    const bench::Values cpu = bench::per_run(rows, subject, "cpu_us", bench::first_value);
    const bench::Values calls = bench::per_run(rows, subject, "syscalls", bench::first_value);
    const bench::Values first = bench::per_run(rows, subject, "first_ms", med);
    const bench::Values first_p99 = bench::per_run(rows, subject, "first_ms", bench::p99);
    bench::Runs runs(static_cast<size_t>(rows.runs));
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].cpu_us = i < cpu.size() ? cpu[i] : bench::kNan;
        runs[i].syscalls = i < calls.size() ? calls[i] : bench::kNan;
        runs[i].killall_median = i < first.size() ? first[i] : bench::kNan;
        runs[i].killall_p99 = i < first_p99.size() ? first_p99[i] : bench::kNan;
    }
    return runs;
}

// Figure -> met, from a table's Markdown rows.
std::map<std::string, std::string> verdicts_of(const bench::Table &table)
{
    std::map<std::string, std::string> met;
    for (const std::vector<std::string> &row : table.rows)
        met[row[0]] = row.back();
    return met;
}

// The booted device bench's table of the same rows, its files written into a folder of its own.
std::map<std::string, std::string> device_verdicts()
{
    std::map<std::string, std::string> met;
    char dir[] = "/tmp/same-verdicts.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return met;
    removed_on_signal::remember(dir);
    const std::string command = table_program + " " + raw_csv + " " + dir;
    const std::unique_ptr<FILE, int (*)(FILE *)> table(popen(command.c_str(), "r"), pclose);
    char line[4096];
    while (table != nullptr && std::fgets(line, sizeof line, table.get()) != nullptr) {
        std::vector<std::string> cells;
        const std::string text(line);
        for (size_t at = 2, end = 0; (end = text.find(" |", at)) != std::string::npos; at = end + 3)
            cells.push_back(text.substr(at, end - at));
        if (cells.size() == 5)
            met[cells[0]] = cells[4];
    }
    for (const char *file : {"subjects.csv", "results.csv", "cpu.dat", "first.dat", "voice.dat"})
        std::remove((std::string(dir) + "/" + file).c_str());
    rmdir(dir);
    removed_on_signal::forget(dir);
    return met;
}

// The simulated device bench's figure table of the runs.
std::map<std::string, std::string> host_verdicts(const bench::RawRows &rows)
{
    std::vector<bench::Subject> subjects;
    bench::Results results;
    for (const bench::SubjectRow *row : bench::device_subjects()) {
        subjects.push_back({row->name, {}, row->kind, 0, 0, 0});
        results.runs.push_back(host_runs(rows, row->name));
    }
    // The booted device has no emulated build; the host's table shows it as not taken.
    subjects.push_back({bench::kEmulatedSubject, {}, bench::Kind::emulated, 0, 0, 0});
    results.runs.emplace_back();
    bench::ComparedSubjects found;
    if (!bench::find_compared(subjects, found))
        return {};
    return verdicts_of(bench::figure_table(bench::Config{}, subjects, found, results));
}

// Each bench's name of the same figure: the host times a reaction from the read served, the
// booted device from the post.
std::vector<std::pair<std::string, std::string>> same_figures()
{
    std::vector<std::pair<std::string, std::string>> same = {
        {"CPU per \"0\" report, daemon / trivial reader (the same calls, fixed text)",
         "CPU per \"0\" report, daemon / trivial reader"},
        {"system calls per \"0\" report", "system calls per \"0\" report, daemon"},
        {"restart: read to first killall running, median, daemon / floor system()",
         "restart: post to first killall running, median, daemon / floor system()"},
        {"restart: read to first killall running, p99, daemon / floor system()",
         "restart: post to first killall running, p99, daemon / floor system()"},
    };
    for (const bench::SubjectRow *row : bench::device_subjects())
        if (row->kind == bench::Kind::peer)
            same.emplace_back(std::string("CPU per \"0\" report, ") + row->name + " / daemon",
                              std::string("CPU per \"0\" report, ") + row->name + " / daemon");
    return same;
}

constexpr const char *kNoRow = "no row";

std::string met_of(const std::map<std::string, std::string> &verdicts, const std::string &figure)
{
    const auto it = verdicts.find(figure);
    return it == verdicts.end() ? kNoRow : it->second;
}

TEST(SameVerdicts, BothBenchesJudgeTheSameRunsAlike)
{
    bench::RawRows rows;
    ASSERT_TRUE(bench::read_raw_rows(raw_csv, rows));
    const std::map<std::string, std::string> host = host_verdicts(rows);
    const std::map<std::string, std::string> device = device_verdicts();
    for (const auto &[host_figure, device_figure] : same_figures()) {
        const std::string met = met_of(host, host_figure);
        // A verdict, not a missing row or one without a target.
        EXPECT_NE(met, kNoRow) << host_figure;
        EXPECT_NE(met, "") << host_figure;
        EXPECT_EQ(met, met_of(device, device_figure)) << host_figure;
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: same_verdicts_test [gtest options] DEVICE_BENCH_TABLE RAW_CSV\n");
        return 2;
    }
    table_program = argv[1];
    raw_csv = argv[2];
    return RUN_ALL_TESTS();
}
