// SPDX-License-Identifier: BSD-3-Clause
// The simulated device bench's figure table finds what it compares by name: whatever order the
// subjects run in, a figure against a floor takes that floor's runs; without one of them the bench
// refuses to start. The one figure list of both benches, and the one judge of every target.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "figures.h"
#include "judge.h"
#include "rows.h"

namespace {

using bench::Kind;

bench::Subject subject(const char *name, Kind kind)
{
    return {name, {}, kind, 0, 0, 0};
}

// One run of each subject, whose reaction to the first killall is ms, median and p99 alike.
bench::Results reacting_in(const std::vector<bench::Subject> &subjects,
                           const std::vector<double> &ms)
{
    bench::Results results;
    for (size_t i = 0; i < subjects.size(); ++i)
        bench::add_raw(results.raw, 1, subjects[i].name, bench::kKillallMs, ms[i]);
    results.runs.assign(subjects.size(), bench::Runs(1));
    return results;
}

// The row of the figure table that starts with figure.
std::vector<std::string> row_of(const bench::Table &table, const std::string &figure)
{
    const auto it =
        std::find_if(table.rows.begin(), table.rows.end(),
                     [&](const std::vector<std::string> &row) { return row[0] == figure; });
    return it == table.rows.end() ? std::vector<std::string>{} : *it;
}

TEST(FigureTable, FloorsFoundByNameWhateverTheirOrder)
{
    // The spawned floor before the system() floor, and a peer before both.
    const std::vector<bench::Subject> subjects = {
        subject(bench::kDaemonSubject, Kind::daemon),
        subject("peer: dash, dd", Kind::peer),
        subject(bench::kFloorSpawnSubject, Kind::floor),
        subject(bench::kFloorSystemSubject, Kind::floor),
        subject(bench::kTrivialSubject, Kind::trivial),
        subject(bench::kEmulatedSubject, Kind::emulated),
    };
    const bench::Results results = reacting_in(subjects, {2.0, 9.0, 0.5, 1.5, 7.0, 4.0});
    bench::ComparedSubjects found;
    ASSERT_TRUE(bench::find_compared(subjects, found));
    const bench::Table table = bench::figure_table(bench::Config{}, found, results);

    const std::vector<std::string> overhead =
        row_of(table, "restart: report to first killall running, median, daemon / floor system()");
    ASSERT_EQ(overhead.size(), 6U);
    EXPECT_EQ(overhead[1], "daemon 2.00 ms");
    EXPECT_EQ(overhead[2], "floor: system() 1.50 ms");
    EXPECT_EQ(overhead[3], "1.33 / 1.33 / 1.33");
    EXPECT_EQ(overhead[5], "NO");
    const std::vector<std::string> difference = row_of(
        table, "restart: report to first killall running, median, daemon - floor system() (ms)");
    ASSERT_EQ(difference.size(), 6U);
    EXPECT_EQ(difference[3], "+0.50 / +0.50 / +0.50");
    EXPECT_EQ(difference[5], "");

    const std::vector<std::string> shell = row_of(
        table,
        "restart: report to first killall running, median, floor system() - floor spawned (ms)");
    ASSERT_EQ(shell.size(), 6U);
    EXPECT_EQ(shell[1], "floor: system() 1.50 ms");
    EXPECT_EQ(shell[2], "floor: spawned 0.50 ms");

    const std::vector<std::string> emulated = row_of(
        table, "restart: report to first killall running, median, aarch64 under qemu / native");
    ASSERT_EQ(emulated.size(), 6U);
    EXPECT_EQ(emulated[3], "2.00 / 2.00 / 2.00");
}

TEST(FigureTable, EachComparedSubjectMissingIsRefusedByName)
{
    const std::vector<bench::Subject> all = {
        subject(bench::kDaemonSubject, Kind::daemon),
        subject(bench::kEmulatedSubject, Kind::emulated),
        subject(bench::kTrivialSubject, Kind::trivial),
        subject(bench::kFloorSystemSubject, Kind::floor),
        subject(bench::kFloorSpawnSubject, Kind::floor),
    };
    for (const bench::Subject &left_out : all) {
        std::vector<bench::Subject> subjects;
        std::copy_if(all.begin(), all.end(), std::back_inserter(subjects),
                     [&](const bench::Subject &s) { return s.name != left_out.name; });
        bench::ComparedSubjects found;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bench::find_compared(subjects, found)) << left_out.name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("\"" + left_out.name + "\""),
                  std::string::npos)
            << left_out.name;
    }
}

const bench::Figure *figure_named(const std::vector<bench::Figure> &all, const std::string &name)
{
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const bench::Figure &f) { return f.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// A run one subject lacks is a gap in its figure, not the next run's value moved up.
TEST(FigureList, RunsPairedByTheirNumber)
{
    bench::RawRows rows;
    for (const auto &[run, cpu] : {std::pair{1, 10.0}, std::pair{2, 20.0}, std::pair{3, 30.0}})
        bench::add_raw(rows, run, bench::kDaemonSubject, bench::kCpuUs, cpu);
    bench::add_raw(rows, 1, bench::kTrivialSubject, bench::kCpuUs, 10);
    bench::add_raw(rows, 3, bench::kTrivialSubject, bench::kCpuUs, 10);
    const std::vector<bench::Figure> all = bench::figures(rows);
    const bench::Figure *over = figure_named(all, "CPU per \"0\" report, daemon / trivial reader");
    ASSERT_NE(over, nullptr);
    ASSERT_EQ(over->runs.size(), 3U);
    EXPECT_EQ(over->runs[0], 1);
    EXPECT_TRUE(std::isnan(over->runs[1]));
    EXPECT_EQ(over->runs[2], 3);
    EXPECT_EQ(bench::verdict(*over), "NO (1 of 2 runs)");
}

// "{peer}" is each shell watchdog measured, a peer held to the target and a reference shell only
// shown; a figure of a subject without rows is left out.
TEST(FigureList, EachPeerOnARowOfItsOwn)
{
    bench::RawRows rows;
    bench::add_raw(rows, 1, bench::kDaemonSubject, bench::kCpuUs, 10);
    bench::add_raw(rows, 1, "peer: dash, dd", bench::kCpuUs, 40);
    bench::add_raw(rows, 1, "reference: bash, read -N 10", bench::kCpuUs, 100);
    const std::vector<bench::Figure> all = bench::figures(rows);
    const bench::Figure *peer = figure_named(all, "CPU per \"0\" report, peer: dash, dd / daemon");
    const bench::Figure *reference =
        figure_named(all, "CPU per \"0\" report, reference: bash, read -N 10 / daemon");
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(bench::verdict(*peer), "NO");
    EXPECT_EQ(bench::value_text(*reference), "10.00");
    EXPECT_EQ(bench::verdict(*reference), "");
    EXPECT_EQ(figure_named(all, "CPU per \"0\" report, daemon / trivial reader"), nullptr);
}

struct JudgeCase {
    const bench::Target &target;
    bench::Values runs;
    const char *verdict;
};

// A figure is judged as shown, to its target's decimals; the median run decides.
TEST(Judge, MedianRunAsShown)
{
    const JudgeCase cases[] = {
        {bench::kCallsTarget, {8.004}, "yes"}, // a call restarted once in a batch
        {bench::kCallsTarget, {8.006}, "NO"},  // shown as 8.01
        {bench::kCallsTarget, {8, 9, 8}, "yes (2 of 3 runs)"},
        {bench::kCallsTarget, {9, 9}, "NO (0 of 2 runs)"},
        {bench::kShellCpuTarget, {4.996}, "yes"},
        {bench::kShellCpuTarget, {4.994}, "NO"},
        {bench::kThreadsTarget, {2}, "yes"},
        {bench::kThreadsTarget, {1}, "NO"},
        {bench::kThreadsTarget, {3}, "NO"},
        {bench::kReactionTarget, {1.26, 1.1, 1.3}, "NO (1 of 3 runs)"},
        {bench::kSizeTarget, {bench::kNan}, "n/a"},
        {bench::kSizeTarget, {}, "n/a"},
    };
    for (const JudgeCase &c : cases)
        EXPECT_EQ(bench::verdict(c.target, c.runs), c.verdict)
            << c.target.figure << " " << testing::PrintToString(c.runs);
}

// What the tables show as each target, and the idle wake-ups scaled to another idle time.
TEST(Judge, TargetsAsShown)
{
    EXPECT_EQ(bench::target_text(bench::kCallsTarget), "<= 8.00");
    EXPECT_EQ(bench::target_text(bench::kShellCpuTarget), ">= 5.00");
    EXPECT_EQ(bench::target_text(bench::kThreadsTarget), "2");
    EXPECT_EQ(bench::wakeups_target(bench::kIdleWindowS).limit, bench::kWakeupsTarget.limit);
    EXPECT_EQ(bench::wakeups_target(5).limit, 1);
    EXPECT_EQ(bench::wakeups_target(31).limit, 4);
    EXPECT_EQ(bench::wakeups_target(29.4).limit, 3);
}

} // namespace
