// SPDX-License-Identifier: BSD-3-Clause
#include "plan.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <iterator>

namespace bench {

namespace {

// Turns the command line into a Config, then derives from it the subjects to run and the soak
// plans. parse_config applies the options from left to right and resolves paths afterwards, so it
// has to run before make_subjects, which puts those paths into the commands and checks that the
// files can be read. Each subject's counts come from sizes_of, chosen by its kind.
bool parse_flag(const char *arg, const char *name, std::string &value)
{
    const size_t n = std::strlen(name);
    // The '=' must follow the name directly: for "--reports=500" the name is 9 characters long and
    // arg[9] is '='. On a mismatch value keeps what it held.
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    value = arg + n + 1;
    return true;
}

// One short run of each figure.
void use_quick_settings(Config &cfg)
{
    // Overwrites whatever earlier options set: "--runs=5 --quick" ends with 1 run, "--quick
    // --runs=5" with 5.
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
    // A pointer to member, so one lookup serves every count and a new option needs only a row in
    // the table below.
    size_t Config::*setting;
};
constexpr CountOption kCountOptions[] = {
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
constexpr PathOption kPathOptions[] = {
    {"--daemon", &Config::daemon}, {"--target", &Config::target}, {"--programs", &Config::programs},
    {"--peer", &Config::peer},     {"--csv", &Config::csv},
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
        // Text that is not a number parses as 0, which is raised to 1 like any other value below
        // it.
        cfg.runs = static_cast<int>(std::max(1L, std::strtol(v.c_str(), nullptr, 10)));
        return true;
    }
    if (parse_flag(arg, "--idle", v)) {
        cfg.idle_s = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
        return true;
    }
    // The predicate also fills v. The search stops at the first match, so v then holds that
    // option's value.
    const CountOption *count =
        std::find_if(std::begin(kCountOptions), std::end(kCountOptions),
                     [&](const CountOption &option) { return parse_flag(arg, option.name, v); });
    if (count != std::end(kCountOptions)) {
        // -> binds tighter than .*, so this picks the member named by count->setting within cfg.
        // Text that is not a number gives 0.
        cfg.*count->setting = static_cast<size_t>(std::strtoull(v.c_str(), nullptr, 10));
        return true;
    }
    const PathOption *path =
        std::find_if(std::begin(kPathOptions), std::end(kPathOptions),
                     [&](const PathOption &option) { return parse_flag(arg, option.name, v); });
    if (path != std::end(kPathOptions)) {
        cfg.*path->setting = v;
        return true;
    }
    return false;
}

// What a subject of each kind is run for: the daemon fully, the emulated build and the shells
// fewer times, as they are slower; what a kind does not take, none.
struct Sizes {
    size_t reports;
    size_t strace_reports;
    size_t restarts;
};

Sizes sizes_of(const Config &cfg, Kind kind)
{
    // Starts at zero, so a kind without a case below would get no runs at all.
    Sizes sizes{};
    switch (kind) {
    case Kind::daemon:
        sizes = {cfg.reports, cfg.strace_reports, cfg.restarts};
        break;
    case Kind::emulated:
        sizes = {cfg.emulated_reports, 0, cfg.peer_restarts};
        break;
    case Kind::trivial:
    case Kind::floor:
        sizes = {cfg.reports, 0, cfg.restarts};
        break;
    case Kind::peer:
    case Kind::reference:
        sizes = {cfg.peer_reports, cfg.peer_strace_reports, cfg.peer_restarts};
        break;
    }
    // The switch sets how many, and this line drops what the kind does not take. With --quick the
    // emulated case gives 1000 reports, 0 under strace and 50 restarts; either of the outer two
    // becomes 0 if the kind does not take it.
    return {takes_reports(kind) ? sizes.reports : 0, sizes.strace_reports,
            takes_restarts(kind) ? sizes.restarts : 0};
}

// The subjects --no-busybox leaves out are those BusyBox runs.
constexpr char kBusyboxPath[] = "/bin/busybox";

// One word of a subject's command as this bench runs it: the bench's own files where the
// settings place them.
std::string host_word(const Config &cfg, const char *word)
{
    // Words without the mark, such as options or system paths, pass through unchanged.
    if (word[0] != kOwnFileMark)
        return word;
    const std::string name = word + 1;
    if (name == "daemon")
        return cfg.daemon;
    if (name == "target")
        return cfg.target;
    if (name == "peer.sh")
        return cfg.peer;
    // Any other marked name is taken as a file in the programs directory.
    return cfg.programs + "/" + name;
}

} // namespace

int usage()
{
    std::fprintf(
        stderr,
        "usage: modem-bench [--quick] [--runs=N] [--reports=N] [--peer-reports=N]\n"
        "  [--emulated-reports=N] [--strace-reports=N] [--peer-strace-reports=N]\n"
        "  [--restarts=N] [--peer-restarts=N] [--idle=S] [--fault-cycles=N] [--zeros-per-cycle=N]\n"
        "  [--no-busybox] [--daemon=PATH] [--target=PATH] [--programs=DIR] [--peer=PATH]\n"
        "  [--csv=PATH]\n");
    return 2;
}

bool parse_config(int argc, char **argv, Config &cfg)
{
    for (int i = 1; i < argc; ++i)
        if (!parse_option(argv[i], cfg))
            return false;
    char resolved[PATH_MAX];
    // A path that cannot be resolved stays as typed, and make_subjects reports it if a subject
    // needs it. cfg.csv is not resolved here.
    for (std::string *path : {&cfg.daemon, &cfg.peer, &cfg.target, &cfg.programs})
        if (realpath(path->c_str(), resolved) != nullptr)
            *path = resolved;
    return true;
}

// Appends to subjects in table order. On false, the rows handled before the missing file are
// already in it.
bool make_subjects(const Config &cfg, std::vector<Subject> &subjects)
{
    for (const SubjectRow &row : kSubjectRows) {
        std::vector<std::string> command;
        bool busybox = false;
        std::string missing; // the first file it needs that is not there
        // The word list ends at the first null or at the end of the array.
        for (const char *word : row.host.words) {
            if (word == nullptr)
                break;
            busybox = busybox || std::strcmp(word, kBusyboxPath) == 0;
            command.push_back(host_word(cfg, word));
            // Only marked words and absolute paths are checked as files; other words may be plain
            // arguments. Just the first failure is kept, and it is not reported until the row is
            // known to be wanted.
            const bool file = word[0] == kOwnFileMark || word[0] == '/';
            if (file && missing.empty() && access(command.back().c_str(), R_OK) != 0)
                missing = command.back() + ": " + std::strerror(errno);
        }
        // Comes before the missing-file test, so with --no-busybox a host that lacks /bin/busybox
        // does not fail here. A row without host words is skipped too.
        if (command.empty() || (busybox && !cfg.busybox))
            continue;
        if (!missing.empty()) {
            std::fprintf(stderr, "modem-bench: %s: %s\n", row.name, missing.c_str());
            return false;
        }
        const Sizes sizes = sizes_of(cfg, row.kind);
        subjects.push_back({row.name, std::move(command), row.kind, sizes.reports,
                            sizes.strace_reports, sizes.restarts});
    }
    return true;
}

SoakPlan faults_soak_plan(const Config &cfg)
{
    // Fields not named keep their defaults, so zeros and restarts stay 0 and killall stays
    // available.
    return {.fault_cycles = cfg.fault_cycles, .zeros_per_cycle = cfg.zeros_per_cycle};
}

SoakPlan without_killall_soak_plan(const Config &cfg)
{
    // Only zeros follows the settings: --zeros-per-cycle=500 sets it to 500, while this plan's own
    // zeros_per_cycle stays 100.
    return {.zeros = cfg.zeros_per_cycle,
            .restarts = 20,
            .fault_cycles = 5,
            .zeros_per_cycle = 100,
            .without_killall = true};
}

} // namespace bench
