// SPDX-License-Identifier: BSD-3-Clause
#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "judge.h"

namespace bench {

void add_raw(RawRows &rows, int run, const std::string &subject, const std::string &figure,
             double value)
{
    if (rows.subjects.find(subject) == rows.subjects.end())
        rows.order.push_back(subject);
    rows.subjects[subject][figure][run].push_back(value);
    rows.runs = std::max(rows.runs, run);
}

bool write_raw_rows(const std::string &path, const RawRows &rows)
{
    std::ofstream csv(path);
    csv << "run,subject,figure,value\n";
    for (const std::string &subject : rows.order)
        for (const auto &[figure, runs] : rows.subjects.at(subject))
            for (const auto &[run, values] : runs)
                for (double value : values)
                    csv << run << ',' << subject << ',' << figure << ',' << value << '\n';
    csv.close();
    if (!csv)
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    return static_cast<bool>(csv);
}

namespace {

double reduced(const Values &values, Reduce reduce)
{
    switch (reduce) {
    case Reduce::value:
        return values.front();
    case Reduce::median:
        return median(values);
    case Reduce::p99:
        return percentile(values, 0.99);
    }
    return kNan;
}

bool has(const RawRows &rows, const std::string &subject, const std::string &figure)
{
    const auto found = rows.subjects.find(subject);
    return found != rows.subjects.end() && found->second.count(figure) > 0;
}

const SubjectRow *subject_row(const std::string &name)
{
    const auto *found = std::find_if(std::begin(kSubjectRows), std::end(kSubjectRows),
                                     [&](const SubjectRow &row) { return name == row.name; });
    return found == std::end(kSubjectRows) ? nullptr : found;
}

// What a row's "{peer}" stands for: every shell watchdog measured, each held to the row's target,
// a reference shell only shown.
std::vector<std::pair<std::string, bool>> peers(const RawRows &rows)
{
    std::vector<std::pair<std::string, bool>> out;
    for (const std::string &subject : rows.order) {
        const SubjectRow *row = subject_row(subject);
        if (row != nullptr && (row->kind == Kind::peer || row->kind == Kind::reference))
            out.emplace_back(subject, row->kind == Kind::peer);
    }
    return out;
}

Figure figure_of(const RawRows &rows, const FigureRow &row, const std::string &a, bool held)
{
    std::string name = row.name;
    const size_t peer = name.find(kEachPeer);
    if (peer != std::string::npos)
        name.replace(peer, sizeof kEachPeer - 1, a);
    const Values own = per_run(rows, a, row.raw, row.reduce);
    Figure figure{name,
                  a,
                  row.b != nullptr ? row.b : "",
                  row.raw,
                  own,
                  median(own),
                  kNan,
                  held ? row.target : nullptr,
                  row.combine == Combine::difference};
    if (row.combine == Combine::alone)
        return figure;
    const Values other = per_run(rows, row.b, row.raw, row.reduce);
    figure.b_median = median(other);
    figure.runs = combine(own, other, row.combine == Combine::ratio ? ratio : difference);
    return figure;
}

} // namespace

Values per_run(const RawRows &rows, const std::string &subject, const std::string &figure,
               Reduce reduce)
{
    if (!has(rows, subject, figure))
        return {};
    const RawRuns &runs = rows.subjects.at(subject).at(figure);
    Values out;
    for (int run = 1; run <= rows.runs; ++run) {
        const auto found = runs.find(run);
        out.push_back(found == runs.end() ? kNan : reduced(found->second, reduce));
    }
    return out;
}

double over_runs(const RawRows &rows, const std::string &subject, const std::string &figure,
                 Reduce reduce)
{
    return median(per_run(rows, subject, figure, reduce));
}

std::vector<Figure> figures(const RawRows &rows)
{
    std::vector<Figure> out;
    for (const FigureRow &row : kFigureRows) {
        std::vector<std::pair<std::string, bool>> each = {{row.a, true}};
        if (std::string(row.a) == kEachPeer)
            each = peers(rows);
        for (const auto &[a, held] : each)
            if (has(rows, a, row.raw) && (row.b == nullptr || has(rows, row.b, row.raw)))
                out.push_back(figure_of(rows, row, a, held));
    }
    return out;
}

std::string value_text(const Figure &figure)
{
    const double mid = median(figure.runs);
    return figure.difference ? signed_fixed(mid, 2) : fixed(mid, 2);
}

std::string target_text(const Figure &figure)
{
    return figure.target != nullptr ? target_text(*figure.target) : "";
}

std::string verdict(const Figure &figure)
{
    return figure.target != nullptr ? verdict(*figure.target, figure.runs) : "";
}

} // namespace bench
