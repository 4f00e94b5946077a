// SPDX-License-Identifier: BSD-3-Clause
// Nothing outlives its device: a device started by a caller, as the end-to-end tests start it, is
// SIGKILLed, or its caller is; then every process the device had started and every temporary
// path its processes named must be gone within a few seconds.
//
// usage: lifetime_test DEVICE DAEMON (gtest options first)
#include "client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string device_path;
std::string daemon_path;

constexpr const char *kTempPrefix = "/tmp/";
// The booted device needs seconds to boot; a loaded 2-core machine gets room.
constexpr modem_sim::Timeout kReadyTimeout(90000);
constexpr int kReportTimeoutMs = 100000;
constexpr std::chrono::seconds kGoneWithin(5);

// A process as it was seen, so a reused pid is not taken for it.
struct Seen {
    pid_t pid = 0;
    std::string start_time;
    std::string name;
};

// The whole of a /proc file, or nothing once its process has gone (a stream would throw then).
std::string read_proc(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char data[4096];
    ssize_t n = 0;
    while ((n = read(fd, data, sizeof data)) > 0)
        text.append(data, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? std::string() : text;
}

// Fields of /proc/PID/stat after the command's closing parenthesis, from field 3 (the state).
std::vector<std::string> stat_fields(pid_t pid)
{
    const std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::string comm_of(pid_t pid)
{
    const std::string name = read_proc("/proc/" + std::to_string(pid) + "/comm");
    return name.substr(0, name.find('\n'));
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    while (proc != nullptr) {
        const dirent *entry = readdir(proc);
        if (entry == nullptr)
            break;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid > 0)
            pids.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return pids;
}

// The root and all its descendants now (stat field 4 is the parent, 22 the start time); a
// process that ends while they are listed is left out.
std::vector<Seen> process_tree(pid_t root)
{
    const std::vector<std::string> root_fields = stat_fields(root);
    if (root_fields.size() <= 19)
        return {};
    std::vector<Seen> tree{{root, root_fields[19], comm_of(root)}};
    for (size_t next = 0; next < tree.size(); ++next) {
        for (const pid_t pid : all_pids()) {
            const std::vector<std::string> fields = stat_fields(pid);
            if (fields.size() > 19 && std::strtol(fields[1].c_str(), nullptr, 10) == tree[next].pid)
                tree.push_back({pid, fields[19], comm_of(pid)});
        }
    }
    return tree;
}

// Gone once it has exited: a zombie left to an uninterested parent counts as gone.
bool alive(const Seen &process)
{
    const std::vector<std::string> fields = stat_fields(process.pid);
    return fields.size() > 19 && fields[19] == process.start_time && fields[0] != "Z";
}

// Every "/tmp/..." in text, up to the next separator qemu's or a shell's syntax uses.
void add_temp_paths(const std::string &text, std::set<std::string> &paths)
{
    for (size_t at = text.find(kTempPrefix); at != std::string::npos;
         at = text.find(kTempPrefix, at + 1)) {
        const size_t end = text.find_first_of(std::string(",= :\n") + '\0', at);
        paths.insert(text.substr(at, end == std::string::npos ? end : end - at));
    }
}

// The temporary paths a process names in its arguments or holds open.
void add_named_paths(pid_t pid, std::set<std::string> &paths)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    add_temp_paths(read_proc(dir + "/cmdline"), paths);
    DIR *fds = opendir((dir + "/fd").c_str());
    while (fds != nullptr) {
        const dirent *entry = readdir(fds);
        if (entry == nullptr)
            break;
        char target[4096];
        const std::string link = dir + "/fd/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            add_temp_paths(std::string(target, static_cast<size_t>(n)), paths);
    }
    if (fds != nullptr)
        closedir(fds);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The caller: starts the device as the end-to-end tests do, reports its pid and the run
// directory it announced, then waits to be killed.
[[noreturn]] void caller_main(int report_fd)
{
    modem_sim::SimClient device(device_path, {"--", daemon_path}, kReadyTimeout);
    const std::optional<modem_sim::Event> ready =
        device.wait_for("ready", nullptr, modem_sim::Timeout(0));
    std::string line = "none\n";
    if (device.ready() && ready) {
        const std::vector<std::string> words = ready->words();
        line = std::to_string(device.pid()) + " " + (words.size() > 1 ? words[1] : "-") + "\n";
    } else if (device.skipped()) {
        line = "skip " + device.skip_reason() + "\n";
    }
    if (write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(1);
    for (;;)
        pause();
}

std::string read_report(int fd)
{
    std::string line;
    pollfd pfd{fd, POLLIN, 0};
    char data[512];
    while (line.find('\n') == std::string::npos && poll(&pfd, 1, kReportTimeoutMs) == 1) {
        const ssize_t n = read(fd, data, sizeof data);
        if (n <= 0)
            break;
        line.append(data, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// Orphans come to this process, so it reaps them and can kill what a failed case left.
void reap_exited()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Which process the test SIGKILLs.
enum class Victim { Device, Caller };

const char *victim_name(Victim victim)
{
    return victim == Victim::Device ? "device" : "caller";
}

void PrintTo(Victim victim, std::ostream *out)
{
    *out << victim_name(victim);
}

class EndsWith : public testing::TestWithParam<Victim> {};

// What a run of the device consists of once it is ready, as seen from outside.
struct DeviceRun {
    pid_t caller = -1;
    pid_t device = -1;
    std::string report; // the caller's line: "PID RUNDIR", "skip REASON" or "none"
    std::vector<Seen> processes;
    std::set<std::string> paths;
};

DeviceRun start_run()
{
    DeviceRun run;
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return run;
    run.caller = fork();
    if (run.caller == 0)
        caller_main(report[1]);
    close(report[1]);
    run.report = read_report(report[0]);
    close(report[0]);
    std::istringstream words(run.report);
    std::string rundir;
    if (!(words >> run.device >> rundir))
        return run;
    run.processes = process_tree(run.device);
    if (rundir.rfind(kTempPrefix, 0) == 0)
        run.paths.insert(rundir);
    for (const Seen &process : run.processes)
        add_named_paths(process.pid, run.paths);
    return run;
}

// What of the run is left once it has had kGoneWithin to go.
void wait_until_gone(const DeviceRun &run, std::vector<Seen> &left, std::vector<std::string> &files)
{
    const auto deadline = std::chrono::steady_clock::now() + kGoneWithin;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reap_exited();
        left.clear();
        files.clear();
        std::copy_if(run.processes.begin(), run.processes.end(), std::back_inserter(left), alive);
        std::copy_if(run.paths.begin(), run.paths.end(), std::back_inserter(files), exists);
    } while ((!left.empty() || !files.empty()) && std::chrono::steady_clock::now() < deadline);
}

// Fails for each process and path of the run still there, and kills the processes.
void report_and_end_what_is_left(const DeviceRun &run)
{
    std::vector<Seen> left;
    std::vector<std::string> files;
    wait_until_gone(run, left, files);
    for (const Seen &process : left) {
        ADD_FAILURE() << process.name << " (" << process.pid << ") outlived its device";
        kill(process.pid, SIGKILL);
    }
    for (const std::string &path : files)
        ADD_FAILURE() << path << " outlived its device";
}

// Ends the caller however the case ends: left alive, it would hold the test's output open.
struct CallerEnd {
    pid_t caller;
    ~CallerEnd()
    {
        if (caller > 0) {
            kill(caller, SIGKILL);
            waitpid(caller, nullptr, 0);
        }
        reap_exited();
    }
};

TEST_P(EndsWith, NoProcessOrTemporaryPathRemains)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
    const DeviceRun run = start_run();
    const CallerEnd caller_end{run.caller};
    ASSERT_GT(run.caller, 0) << std::strerror(errno);
    if (run.report.rfind("skip ", 0) == 0)
        GTEST_SKIP() << run.report.substr(5);
    ASSERT_GT(run.device, 0) << "the device did not become ready: " << run.report;
    ASSERT_GT(run.processes.size(), 1U) << "the device had started nothing: nothing to check";
    std::vector<std::string> missing;
    std::remove_copy_if(run.paths.begin(), run.paths.end(), std::back_inserter(missing), exists);
    ASSERT_EQ(missing, std::vector<std::string>{}) << "named, but not there before the kill";

    kill(GetParam() == Victim::Device ? run.device : run.caller, SIGKILL);
    report_and_end_what_is_left(run);
}

INSTANTIATE_TEST_SUITE_P(Sigkill, EndsWith, testing::Values(Victim::Device, Victim::Caller),
                         [](const testing::TestParamInfo<Victim> &info) {
                             return std::string(victim_name(info.param));
                         });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: lifetime_test [gtest options] DEVICE DAEMON\n");
        return 2;
    }
    device_path = argv[1];
    daemon_path = argv[2];
    return RUN_ALL_TESTS();
}
