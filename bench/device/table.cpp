// SPDX-License-Identifier: BSD-3-Clause
// The booted device bench's tables, from the guest's rows (run,subject,figure,value): each
// subject's figures as medians over the runs, then every ratio and difference taken run by run
// with its spread and its target. Prints both as Markdown and writes, into OUT_DIR, subjects.csv,
// results.csv and the data the pictures are drawn from (cpu.dat, first.dat, voice.dat).
//   device-bench-table RAW_CSV OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Values = std::vector<double>;
// figure -> run -> values, per subject.
using Runs = std::map<int, Values>;
using Figures = std::map<std::string, Runs>;

struct Rows {
    std::vector<std::string> order; // subjects as the guest measured them
    std::map<std::string, Figures> subjects;
    int runs = 0;
};

const char *const kDaemon = "daemon";
const char *const kTrivial = "trivial reader";
const char *const kFloorSystem = "floor: system()";
const char *const kFloorSpawn = "floor: spawned";
const char *const kPeers[] = {"peer: busybox sh, busybox dd", "peer: busybox sh, read -n 10"};
constexpr double kCpuRatioTarget = 5.0;
constexpr double kTrivialRatioTarget = 1.25;
constexpr double kCallsTarget = 8.0;
constexpr double kReactionTargetMs = 0.3;

double median(Values v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Nearest rank.
double p99(Values v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

bool read_rows(const std::string &path, Rows &rows)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "device-bench-table: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The subject's name holds commas; the run leads and the figure and value end the row.
        const size_t first = line.find(',');
        const size_t last = line.rfind(',');
        const size_t figure = line.rfind(',', last - 1);
        if (first == std::string::npos || figure <= first) {
            std::fprintf(stderr, "device-bench-table: bad row: %s\n", line.c_str());
            return false;
        }
        const int run = std::stoi(line.substr(0, first));
        const std::string subject = line.substr(first + 1, figure - first - 1);
        if (rows.subjects.find(subject) == rows.subjects.end())
            rows.order.push_back(subject);
        rows.subjects[subject][line.substr(figure + 1, last - figure - 1)][run].push_back(
            std::stod(line.substr(last + 1)));
        rows.runs = std::max(rows.runs, run);
    }
    return true;
}

// One subject's figure in one run, reduced to a number (its value, median or p99).
using Reduce = std::function<double(const Values &)>;

Values per_run(const Rows &rows, const std::string &subject, const std::string &figure,
               const Reduce &reduce)
{
    Values out;
    const auto s = rows.subjects.find(subject);
    if (s == rows.subjects.end() || s->second.find(figure) == s->second.end())
        return out;
    for (const auto &[run, values] : s->second.at(figure))
        out.push_back(reduce(values));
    return out;
}

std::string fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signed_fixed(double value, int decimals)
{
    return (value >= 0 ? "+" : "") + fixed(value, decimals);
}

struct Result {
    std::string figure;
    Values runs; // the figure in each run
    std::string target;
    std::function<bool(double)> meets; // empty: no target
    bool difference = false;
};

Values combine(const Values &a, const Values &b, const std::function<double(double, double)> &f)
{
    Values out;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        out.push_back(f(a[k], b[k]));
    return out;
}

std::vector<Result> results(const Rows &rows)
{
    const Reduce value = [](const Values &v) { return v.front(); };
    const Reduce med = median;
    const Reduce high = p99;
    const auto ratio = [](double a, double b) { return a / b; };
    const auto minus = [](double a, double b) { return a - b; };
    const Values daemon_cpu = per_run(rows, kDaemon, "cpu_us", value);
    std::vector<Result> out;
    std::transform(
        std::begin(kPeers), std::end(kPeers), std::back_inserter(out), [&](const char *peer) {
            return Result{std::string("CPU per \"0\" report, ") + peer + " / daemon",
                          combine(per_run(rows, peer, "cpu_us", value), daemon_cpu, ratio), ">= 5x",
                          [](double r) { return r >= kCpuRatioTarget; }};
        });
    out.push_back({"CPU per \"0\" report, daemon / trivial reader",
                   combine(daemon_cpu, per_run(rows, kTrivial, "cpu_us", value), ratio), "<= 1.25",
                   [](double r) { return r <= kTrivialRatioTarget; }});
    out.push_back({"system calls per \"0\" report, daemon",
                   per_run(rows, kDaemon, "syscalls", value), "8",
                   [](double n) { return n == kCallsTarget; }});
    for (const auto &[figure, what] : {std::pair{"first_ms", "post to first killall running"},
                                       std::pair{"voice_ms", "post to voice server start"}}) {
        for (const auto &[name, reduce] : {std::pair{"median", med}, std::pair{"p99", high}}) {
            out.push_back(
                {std::string("restart: ") + what + ", " + name + ", daemon - floor system() (ms)",
                 combine(per_run(rows, kDaemon, figure, reduce),
                         per_run(rows, kFloorSystem, figure, reduce), minus),
                 "<= +0.3", [](double d) { return d <= kReactionTargetMs; }, true});
        }
        out.push_back({std::string("restart: ") + what + ", median, daemon / floor system()",
                       combine(per_run(rows, kDaemon, figure, med),
                               per_run(rows, kFloorSystem, figure, med), ratio),
                       "",
                       {}});
        out.push_back(
            {std::string("restart: ") + what + ", median, floor system() - floor spawned (ms)",
             combine(per_run(rows, kFloorSystem, figure, med),
                     per_run(rows, kFloorSpawn, figure, med), minus),
             "",
             {},
             true});
    }
    std::transform(std::begin(kPeers), std::end(kPeers), std::back_inserter(out),
                   [&](const char *peer) {
                       return Result{std::string("restart: post to voice server start, median, ") +
                                         peer + " / daemon",
                                     combine(per_run(rows, peer, "voice_ms", med),
                                             per_run(rows, kDaemon, "voice_ms", med), ratio),
                                     "",
                                     {}};
                   });
    return out;
}

std::string met_text(const Result &r)
{
    if (!r.meets)
        return "";
    const size_t meeting =
        static_cast<size_t>(std::count_if(r.runs.begin(), r.runs.end(), r.meets));
    const bool median_meets = r.meets(median(r.runs));
    std::string text = median_meets ? "yes" : "NO";
    if (meeting != r.runs.size())
        text += " (" + std::to_string(meeting) + " of " + std::to_string(r.runs.size()) + " runs)";
    return text;
}

void subjects_table(const Rows &rows, std::ofstream &csv)
{
    const Reduce value = [](const Values &v) { return v.front(); };
    std::printf(
        "| subject | CPU per \"0\" report (us) | wall per report (us) | system calls per report "
        "| post to first killall, median / p99 (ms) | post to voice server start, median / "
        "p99 (ms) |\n|---|---|---|---|---|---|\n");
    csv << "subject,cpu_us,wall_us,syscalls,first_median_ms,first_p99_ms,voice_median_ms,"
           "voice_p99_ms\n";
    for (const std::string &subject : rows.order) {
        const double cpu = median(per_run(rows, subject, "cpu_us", value));
        const double wall = median(per_run(rows, subject, "wall_us", value));
        const double calls = median(per_run(rows, subject, "syscalls", value));
        const double fm = median(per_run(rows, subject, "first_ms", median));
        const double fp = median(per_run(rows, subject, "first_ms", p99));
        const double vm = median(per_run(rows, subject, "voice_ms", median));
        const double vp = median(per_run(rows, subject, "voice_ms", p99));
        std::printf("| %s | %s | %s | %s | %s / %s | %s / %s |\n", subject.c_str(),
                    fixed(cpu, 0).c_str(), fixed(wall, 0).c_str(), fixed(calls, 2).c_str(),
                    fixed(fm, 1).c_str(), fixed(fp, 1).c_str(), fixed(vm, 1).c_str(),
                    fixed(vp, 1).c_str());
        csv << '"' << subject << "\"," << cpu << ',' << wall << ',' << calls << ',' << fm << ','
            << fp << ',' << vm << ',' << vp << '\n';
    }
}

void results_table(const std::vector<Result> &all, std::ofstream &csv)
{
    std::printf("\n| figure | median run | per run: min / median / max | target | met |\n"
                "|---|---|---|---|---|\n");
    csv << "figure,median,min,max,target,met\n";
    for (const Result &r : all) {
        if (r.runs.empty())
            continue;
        const auto [low, high] = std::minmax_element(r.runs.begin(), r.runs.end());
        const auto show = [&r](double v) {
            return r.difference ? signed_fixed(v, 2) : fixed(v, 2);
        };
        std::printf("| %s | %s | %s / %s / %s | %s | %s |\n", r.figure.c_str(),
                    show(median(r.runs)).c_str(), show(*low).c_str(), show(median(r.runs)).c_str(),
                    show(*high).c_str(), r.target.c_str(), met_text(r).c_str());
        csv << '"' << r.figure << "\"," << median(r.runs) << ',' << *low << ',' << *high << ",\""
            << r.target << "\"," << met_text(r) << '\n';
    }
}

// cpu.dat: per subject measured on "0" reports, its median, least and most over the runs.
void cpu_data(const Rows &rows, std::ofstream &dat)
{
    const Reduce value = [](const Values &v) { return v.front(); };
    for (const std::string &subject : rows.order) {
        const Values cpu = per_run(rows, subject, "cpu_us", value);
        if (cpu.empty())
            continue;
        const auto [low, high] = std::minmax_element(cpu.begin(), cpu.end());
        dat << '"' << subject << "\" " << median(cpu) << ' ' << *low << ' ' << *high << '\n';
    }
}

// One block per subject with restarts (gnuplot's index): its name, then every restart's time
// over all runs, sorted, beside the fraction of restarts at most that long.
void distribution_data(const Rows &rows, const std::string &figure, std::ofstream &dat)
{
    for (const std::string &subject : rows.order) {
        const auto &figures = rows.subjects.at(subject);
        const auto found = figures.find(figure);
        if (found == figures.end())
            continue;
        Values all;
        for (const auto &[run, values] : found->second)
            all.insert(all.end(), values.begin(), values.end());
        std::sort(all.begin(), all.end());
        dat << '"' << subject << "\" \"\"\n";
        for (size_t k = 0; k < all.size(); ++k)
            dat << all[k] << ' ' << static_cast<double>(k + 1) / static_cast<double>(all.size())
                << '\n';
        dat << "\n\n";
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: device-bench-table RAW_CSV OUT_DIR\n");
        return 2;
    }
    Rows rows;
    if (!read_rows(argv[1], rows))
        return 1;
    const std::string dir = argv[2];
    std::ofstream subjects(dir + "/subjects.csv");
    std::ofstream results_csv(dir + "/results.csv");
    std::ofstream cpu(dir + "/cpu.dat");
    std::ofstream first(dir + "/first.dat");
    std::ofstream voice(dir + "/voice.dat");
    subjects_table(rows, subjects);
    results_table(results(rows), results_csv);
    cpu_data(rows, cpu);
    distribution_data(rows, "first_ms", first);
    distribution_data(rows, "voice_ms", voice);
    std::printf("\n%d run(s), medians over the runs\n", rows.runs);
    for (std::ofstream *file : {&subjects, &results_csv, &cpu, &first, &voice}) {
        file->close();
        if (!*file) {
            std::fprintf(stderr, "device-bench-table: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
