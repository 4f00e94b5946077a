// SPDX-License-Identifier: BSD-3-Clause
// The one figure list on table-test's runs worked out by hand: every figure it holds to a target
// has a verdict, and both benches' tables show that figure under its one name with that verdict.
//   figure_list_test DEVICE_BENCH_TABLE RAW_CSV
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "figures.h"
#include "raw.h"
#include "removed_on_signal.h"
#include "rows.h"

namespace {

std::string table_program;
std::string raw_csv;

// Figure -> met, from a table's rows.
std::map<std::string, std::string> verdicts_of(const bench::Table &table)
{
    std::map<std::string, std::string> met;
    for (const std::vector<std::string> &row : table.rows)
        met[row[0]] = row.back();
    return met;
}

// The booted device bench's table of the rows, its files written into a folder of its own.
std::map<std::string, std::string> device_verdicts()
{
    std::map<std::string, std::string> met;
    char dir[] = "/tmp/figure-list.XXXXXX";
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

// The simulated device bench's figure table of the same rows.
std::map<std::string, std::string> host_verdicts(const bench::RawRows &rows)
{
    const std::vector<const bench::SubjectRow *> measured = bench::device_subjects();
    std::vector<bench::Subject> subjects(measured.size());
    std::transform(measured.begin(), measured.end(), subjects.begin(),
                   [](const bench::SubjectRow *row) {
                       return bench::Subject{row->name, {}, row->kind, 0, 0, 0};
                   });
    // The booted device has no emulated build: its figures are left out of the table.
    subjects.push_back({bench::kEmulatedSubject, {}, bench::Kind::emulated, 0, 0, 0});
    bench::Results results;
    results.raw = rows;
    results.runs.assign(subjects.size(), bench::Runs(static_cast<size_t>(rows.runs)));
    bench::ComparedSubjects found;
    if (!bench::find_compared(subjects, found))
        return {};
    return verdicts_of(bench::figure_table(bench::Config{}, found, results));
}

constexpr const char *kNoRow = "no row";

std::string met_of(const std::map<std::string, std::string> &verdicts, const std::string &figure)
{
    const auto it = verdicts.find(figure);
    return it == verdicts.end() ? kNoRow : it->second;
}

// A verdict, not a figure without values, and each table's the same.
void expect_shown_alike(const bench::Figure &figure, const std::map<std::string, std::string> &host,
                        const std::map<std::string, std::string> &device)
{
    const std::string met = bench::verdict(figure);
    EXPECT_NE(met, "") << figure.name;
    EXPECT_NE(met, "n/a") << figure.name;
    EXPECT_EQ(met_of(host, figure.name), met) << figure.name;
    EXPECT_EQ(met_of(device, figure.name), met) << figure.name;
}

TEST(FigureList, BothTablesShowEachHeldFigureWithItsVerdict)
{
    bench::RawRows rows;
    ASSERT_TRUE(bench::read_raw_rows(raw_csv, rows));
    const std::map<std::string, std::string> host = host_verdicts(rows);
    const std::map<std::string, std::string> device = device_verdicts();
    size_t held = 0;
    for (const bench::Figure &figure : bench::figures(rows)) {
        if (figure.target == nullptr)
            continue;
        ++held;
        expect_shown_alike(figure, host, device);
    }
    // Both peers' CPU, the trivial reader's, the calls, the median and p99 reactions: the rows
    // have no other raw figure held to a target.
    EXPECT_EQ(held, 6U);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: figure_list_test [gtest options] DEVICE_BENCH_TABLE RAW_CSV\n");
        return 2;
    }
    table_program = argv[1];
    raw_csv = argv[2];
    return RUN_ALL_TESTS();
}
