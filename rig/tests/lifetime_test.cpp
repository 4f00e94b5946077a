// SPDX-License-Identifier: BSD-3-Clause
// Nothing outlives its device: a device started by a caller, as the end-to-end tests start it, is
// SIGKILLed, or its caller is; then every process the device had started and every temporary
// path its processes named must be gone within a few seconds.
//
// usage: lifetime_test DEVICE DAEMON (gtest options first)
#include "client/client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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

// Fields of /proc/PID/stat after the command's closing parenthesis, from field 3 (the state).
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    while (proc != nullptr) {
        const dirent *entry = readdir(proc);
        if (entry == nullptr)
            break;
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0)
            pids.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return pids;
}

// The root and all its descendants now (stat field 4 is the parent, 22 the start time).
std::vector<Seen> process_tree(pid_t root)
{
    std::vector<Seen> tree{{root, stat_fields(root).at(19), comm_of(root)}};
    for (size_t next = 0; next < tree.size(); ++next) {
        for (const pid_t pid : all_pids()) {
            const std::vector<std::string> fields = stat_fields(pid);
            if (fields.size() > 19 && std::atoi(fields[1].c_str()) == tree[next].pid)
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
    std::ifstream cmdline(dir + "/cmdline");
    add_temp_paths(
        std::string((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>()),
        paths);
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

enum class Victim { Device, Caller };

struct Case {
    const char *name;
    Victim victim;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class EndsWith : public testing::TestWithParam<Case> {};

TEST_P(EndsWith, NoProcessOrTemporaryPathRemains)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0) << std::strerror(errno);
    if (caller == 0)
        caller_main(report[1]);
    close(report[1]);
    const std::string line = read_report(report[0]);
    close(report[0]);
    if (line.rfind("skip ", 0) == 0) {
        kill(caller, SIGKILL);
        waitpid(caller, nullptr, 0);
        GTEST_SKIP() << line.substr(5);
    }
    std::istringstream words(line);
    pid_t device = 0;
    std::string rundir;
    words >> device >> rundir;
    ASSERT_GT(device, 0) << "the device did not become ready: " << line;

    const std::vector<Seen> tree = process_tree(device);
    std::set<std::string> paths;
    if (rundir.rfind(kTempPrefix, 0) == 0)
        paths.insert(rundir);
    for (const Seen &process : tree)
        add_named_paths(process.pid, paths);
    for (const std::string &path : paths)
        ASSERT_TRUE(exists(path)) << path << " was named but is not there";

    kill(GetParam().victim == Victim::Device ? device : caller, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kGoneWithin;
    std::vector<Seen> left;
    std::vector<std::string> files;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reap_exited();
        left.clear();
        files.clear();
        for (const Seen &process : tree)
            if (process.pid != device || GetParam().victim == Victim::Caller)
                if (alive(process))
                    left.push_back(process);
        for (const std::string &path : paths)
            if (exists(path))
                files.push_back(path);
    } while ((!left.empty() || !files.empty()) && std::chrono::steady_clock::now() < deadline);

    for (const Seen &process : left) {
        ADD_FAILURE() << process.name << " (" << process.pid << ") outlived its device";
        kill(process.pid, SIGKILL);
    }
    for (const std::string &path : files)
        ADD_FAILURE() << path << " outlived its device";
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    reap_exited();
    EXPECT_GT(tree.size(), 1u) << "the device had started nothing: nothing was checked";
}

INSTANTIATE_TEST_SUITE_P(Sigkill, EndsWith,
                         testing::Values(Case{"device", Victim::Device},
                                         Case{"caller", Victim::Caller}),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: lifetime_test [gtest options] DEVICE DAEMON\n");
        return 2;
    }
    device_path = argv[1];
    daemon_path = argv[2];
    return RUN_ALL_TESTS();
}
