// SPDX-License-Identifier: BSD-3-Clause
#include "plan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <iterator>

namespace bench {

namespace {

bool parse_flag(const char *arg, const char *name, std::string &value)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    value = arg + n + 1;
    return true;
}

// One short run of each figure.
void use_quick_settings(Config &cfg)
{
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
}

// The options that set a count, and those that set a path.
struct CountOption {
    const char *name;
    size_t Config::*setting;
};
constexpr CountOption count_options[] = {
    {"--reports", &Config::reports},
    {"--peer-reports", &Config::peer_reports},
    {"--emulated-reports", &Config::emulated_reports},
    {"--strace-reports", &Config::strace_reports},
    {"--peer-strace-reports", &Config::peer_strace_reports},
    {"--restarts", &Config::restarts},
    {"--peer-restarts", &Config::peer_restarts},
    {"--fault-cycles", &Config::fault_cycles},
    {"--zeros-per-cycle", &Config::zeros_per_cycle},
};
struct PathOption {
    const char *name;
    std::string Config::*setting;
};
constexpr PathOption path_options[] = {
    {"--daemon", &Config::daemon},
    {"--target", &Config::target},
    {"--trivial", &Config::trivial},
    {"--floor-system", &Config::floor_system},
    {"--floor-spawn", &Config::floor_spawn},
    {"--peer", &Config::peer},
    {"--csv", &Config::csv},
};

// One option into cfg; false if there is no such option.
bool parse_option(const char *arg, Config &cfg)
{
    std::string v;
    if (std::strcmp(arg, "--quick") == 0) {
        use_quick_settings(cfg);
        return true;
    }
    if (std::strcmp(arg, "--no-busybox") == 0) {
        cfg.busybox = false;
        return true;
    }
    if (parse_flag(arg, "--runs", v)) {
        cfg.runs = static_cast<int>(std::max(1L, std::strtol(v.c_str(), nullptr, 10)));
        return true;
    }
    if (parse_flag(arg, "--idle", v)) {
        cfg.idle_s = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
        return true;
    }
    const CountOption *count =
        std::find_if(std::begin(count_options), std::end(count_options),
                     [&](const CountOption &option) { return parse_flag(arg, option.name, v); });
    if (count != std::end(count_options)) {
        cfg.*count->setting = static_cast<size_t>(std::strtoull(v.c_str(), nullptr, 10));
        return true;
    }
    const PathOption *path =
        std::find_if(std::begin(path_options), std::end(path_options),
                     [&](const PathOption &option) { return parse_flag(arg, option.name, v); });
    if (path != std::end(path_options)) {
        cfg.*path->setting = v;
        return true;
    }
    return false;
}

} // namespace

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
    for (int i = 1; i < argc; ++i)
        if (!parse_option(argv[i], cfg))
            return false;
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

SoakPlan faults_soak_plan(const Config &cfg)
{
    return {.fault_cycles = cfg.fault_cycles, .zeros_per_cycle = cfg.zeros_per_cycle};
}

SoakPlan without_killall_soak_plan(const Config &cfg)
{
    return {.zeros = cfg.zeros_per_cycle,
            .restarts = 20,
            .fault_cycles = 5,
            .zeros_per_cycle = 100,
            .without_killall = true};
}

} // namespace bench
