// SPDX-License-Identifier: BSD-3-Clause
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

namespace {

// Lays tables out as aligned text on standard output and as quoted CSV files. Both outputs take
// the head first and then the rows in their stored order. write_tables prepares the directory
// before write_csv opens a file in it, and failures there are reported on standard error without
// stopping the run.
void write_csv(const std::string &path, const Table &table)
{
    std::ofstream csv(path);
    auto quote = [](const std::string &text) {
        std::string q = "\"";
        // A quote inside a cell is doubled, so a"b is written as "a""b"; commas need no care
        // because each cell is quoted.
        for (char c : text)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    auto line = [&](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size(); ++i)
            csv << (i > 0 ? "," : "") << quote(cells[i]);
        csv << "\n";
    };
    line(table.head);
    for (const auto &row : table.rows)
        line(row);
    // A failed open leaves the stream in an error state that later writes do not clear, so one
    // test after the rows notices it.
    if (!csv)
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
}

} // namespace

void print_table(const Table &table)
{
    const std::vector<std::string> &head = table.head;
    const std::vector<std::vector<std::string>> &rows = table.rows;
    std::vector<size_t> width(head.size());
    std::transform(head.begin(), head.end(), width.begin(),
                   [](const std::string &h) { return h.size(); });
    // width has one entry per head cell, so a row may be shorter than the head but must not be
    // longer.
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            width[i] = std::max(width[i], row[i].size());
    auto print = [&](const std::vector<std::string> &cells) {
        std::string line = "|";
        // Pads on the right: a 3-byte cell in a column of width 6 gets 3 spaces. The subtraction
        // is unsigned and relies on width being the column's maximum.
        for (size_t i = 0; i < cells.size(); ++i)
            line += " " + cells[i] + std::string(width[i] - cells[i].size(), ' ') + " |";
        std::printf("%s\n", line.c_str());
    };
    print(head);
    std::vector<std::string> rule(width.size());
    std::transform(width.begin(), width.end(), rule.begin(),
                   [](size_t w) { return std::string(w, '-'); });
    print(rule);
    for (const auto &row : rows)
        print(row);
}

void print_run_sizes(const Config &cfg)
{
    std::printf("\n%d run(s), medians; per run: daemon %zu reports (%zu under strace) and %zu "
                "restarts, floors %zu restarts, under qemu %zu reports and %zu restarts, peers %zu "
                "reports (%zu under strace) and %zu restarts\n",
                cfg.runs, cfg.reports, cfg.strace_reports, cfg.restarts, cfg.restarts,
                cfg.emulated_reports, cfg.peer_restarts, cfg.peer_reports, cfg.peer_strace_reports,
                cfg.peer_restarts);
}

void write_tables(const Config &cfg, const RawRows &raw, const Table &subjects,
                  const Table &figures)
{
    const std::filesystem::path csv = cfg.csv;
    const std::filesystem::path dir = csv.parent_path();
    std::error_code error;
    if (!dir.empty() && !std::filesystem::create_directories(dir, error) && error)
        std::fprintf(stderr, "bench: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    const std::string subjects_csv = (dir / "subjects.csv").string();
    const std::string raw_csv = (dir / "raw.csv").string();
    write_csv(subjects_csv, subjects);
    write_csv(cfg.csv, figures);
    write_raw_rows(raw_csv, raw);
    std::fprintf(stderr, "bench: tables written to %s and %s, raw rows to %s\n",
                 subjects_csv.c_str(), cfg.csv.c_str(), raw_csv.c_str());
}

} // namespace bench
