// SPDX-License-Identifier: BSD-3-Clause
// Nothing outlives its device: a device started by a caller, as the end-to-end tests start it, is
// SIGKILLed, or its caller is; then every process the device had started and every file it made
// (its run directory, files its processes name or hold open that were made after it started)
// must be gone within a few seconds. A script that boots qemu is ended by SIGKILL or SIGTERM, or
// by Ctrl-C or a hangup of its terminal: then its processes must be gone and the temporary
// directory it was given left empty.
//
// usage: lifetime_test DEVICE DAEMON, or lifetime_test --script COMMAND... (gtest options first)
#include "client/client.h"
#include "common/files.h"
#include "common/names.h"
#include "common/path_search.h"
#include "common/process.h"
#include "removed_on_signal.h"
#include "skip_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string device_path;
std::string daemon_path;
std::vector<std::string> script_command;

// The booted device needs seconds to boot; a loaded 2-core machine gets room.
constexpr rig::client::Timeout kReadyTimeout(90000);
constexpr int kReportTimeoutMs = 100000;
constexpr std::chrono::seconds kGoneWithin(5);
// A script's processes die with it at once; well before a killed guest could end by itself.
constexpr std::chrono::seconds kScriptGoneWithin(2);
// A script builds its initramfs before it boots: seconds, more on a loaded machine.
constexpr std::chrono::seconds kQemuWithin(180);
constexpr const char *kQemuComm = "qemu-system-aar"; // as /proc truncates it

// A process as it was seen, so a reused pid is not taken for it.
struct Seen {
    pid_t pid = 0;
    std::string start_time;
    std::string name;
};

// Fields of /proc/PID/stat after the command's closing parenthesis, from field 3 (the state).
std::vector<std::string> stat_fields(pid_t pid)
{
    const std::string text =
        rig::common::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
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
    std::vector<Seen> tree{{root, root_fields[19], rig::common::comm_of(root)}};
    for (size_t next = 0; next < tree.size(); ++next) {
        for (const pid_t pid : all_pids()) {
            const std::vector<std::string> fields = stat_fields(pid);
            if (fields.size() > 19 && std::strtol(fields[1].c_str(), nullptr, 10) == tree[next].pid)
                tree.push_back({pid, fields[19], rig::common::comm_of(pid)});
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

// The file system's own clock, which stamps what is made from now on no earlier than this.
timespec file_clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Whether path exists and was made at or after since (its birth, or its last change where the
// file system keeps no birth time).
bool made_since(const std::string &path, const timespec &since)
{
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0)
        return false;
    const statx_timestamp made = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime;
    return made.tv_sec > since.tv_sec ||
           (made.tv_sec == since.tv_sec && made.tv_nsec >= since.tv_nsec);
}

// Every absolute path in text made since the run started, the words split where qemu's or a
// shell's syntax would split them.
void add_paths_made_since(const std::string &text, const timespec &since,
                          std::set<std::string> &paths)
{
    const std::string separators = std::string(",= :\n") + '\0';
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        const std::string word = text.substr(at, end - at);
        if (!word.empty() && word[0] == '/' && made_since(word, since))
            paths.insert(word);
        at = end + 1;
    }
}

// The paths made since the run started that a process names in its arguments or holds open.
void add_named_paths(pid_t pid, const timespec &since, std::set<std::string> &paths)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    add_paths_made_since(rig::common::read_file(dir + "/cmdline").value_or(""), since, paths);
    DIR *fds = opendir((dir + "/fd").c_str());
    while (fds != nullptr) {
        const dirent *entry = readdir(fds);
        if (entry == nullptr)
            break;
        char target[4096];
        const std::string link = dir + "/fd/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        if (!path.empty() && path[0] == '/' && made_since(path, since))
            paths.insert(path);
    }
    if (fds != nullptr)
        closedir(fds);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The caller: starts the device as the end-to-end tests do (the booted one boots, as for their
// cases that test the boot), reports its pid and the host's run directory it announced ("-" for
// none), then waits to be killed.
[[noreturn]] void caller_main(int report_fd)
{
    rig::client::DeviceClient device(device_path, {"--", daemon_path}, kReadyTimeout);
    const std::optional<rig::client::Event> ready =
        device.wait_for("ready", nullptr, rig::client::Timeout(0));
    std::string line = "none\n";
    if (device.ready() && ready) {
        // A run directory is the host's when the device announced it with its own pid; the
        // booted device's is in the guest.
        const std::vector<std::string> words = ready->words();
        const std::string pid = std::to_string(device.pid());
        const bool own = words.size() > 1 && words[0] == pid;
        line = pid + " " + (own ? words[1] : "-") + "\n";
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
    std::string rundir; // the host's run directory the device announced, if any
    std::vector<Seen> processes;
    std::set<std::string> paths;
};

DeviceRun start_run()
{
    DeviceRun run;
    const timespec since = file_clock_now();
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
    if (!(words >> run.device >> run.rundir))
        return run;
    if (run.rundir == "-")
        run.rundir.clear();
    run.processes = process_tree(run.device);
    if (!run.rundir.empty())
        run.paths.insert(run.rundir);
    for (const Seen &process : run.processes)
        add_named_paths(process.pid, since, run.paths);
    return run;
}

std::vector<std::string> existing(const std::set<std::string> &paths)
{
    std::vector<std::string> found;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(found), exists);
    return found;
}

// Waits up to within for processes to end and files_left to come up empty; then fails for each
// process and file still there, and kills the processes.
template <typename FilesLeft>
void expect_gone(const std::vector<Seen> &processes, FilesLeft files_left,
                 std::chrono::seconds within, const char *outlived)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<Seen> left;
    std::vector<std::string> files;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reap_exited();
        left.clear();
        std::copy_if(processes.begin(), processes.end(), std::back_inserter(left), alive);
        files = files_left();
    } while ((!left.empty() || !files.empty()) && std::chrono::steady_clock::now() < deadline);
    for (const Seen &process : left) {
        ADD_FAILURE() << process.name << " (" << process.pid << ") outlived " << outlived;
        kill(process.pid, SIGKILL);
    }
    for (const std::string &path : files)
        ADD_FAILURE() << path << " outlived " << outlived;
}

// Ends a child however the case ends: left alive, it would hold the test's output open.
struct ChildEnd {
    pid_t child;
    ~ChildEnd()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        reap_exited();
    }
};

TEST_P(EndsWith, NoProcessOrTemporaryPathRemains)
{
    if (device_path.empty())
        GTEST_SKIP() << "no device given";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
    const DeviceRun run = start_run();
    const ChildEnd caller_end{run.caller};
    ASSERT_GT(run.caller, 0) << std::strerror(errno);
    if (run.report.rfind("skip ", 0) == 0)
        GTEST_SKIP() << run.report.substr(5);
    ASSERT_GT(run.device, 0) << "the device did not become ready: " << run.report;
    ASSERT_GT(run.processes.size(), 1U) << "the device had started nothing: nothing to check";
    ASSERT_TRUE(run.rundir.empty() || exists(run.rundir))
        << run.rundir << " announced, but not there before the kill";

    kill(GetParam() == Victim::Device ? run.device : run.caller, SIGKILL);
    expect_gone(
        run.processes, [&run] { return existing(run.paths); }, kGoneWithin, "its device");
}

INSTANTIATE_TEST_SUITE_P(Sigkill, EndsWith, testing::Values(Victim::Device, Victim::Caller),
                         [](const testing::TestParamInfo<Victim> &info) {
                             return std::string(victim_name(info.param));
                         });

// How a script that boots qemu is ended: by kill(1), or by its terminal, which signals the whole
// process group. A shell given SIGINT alone finishes its foreground command first, as it should:
// Ctrl-C is the terminal's.
struct ScriptEnd {
    const char *name;
    int sig;
    bool whole_group;
};

void PrintTo(const ScriptEnd &end, std::ostream *out)
{
    *out << end.name;
}

void end_script(pid_t script, const ScriptEnd &end)
{
    kill(end.whole_group ? -script : script, end.sig);
}

class ScriptEndsBy : public testing::TestWithParam<ScriptEnd> {};

// The entries of dir, which the script was given as its TMPDIR.
std::vector<std::string> entries_of(const std::string &dir)
{
    std::vector<std::string> found;
    DIR *listing = opendir(dir.c_str());
    while (listing != nullptr) {
        const dirent *entry = readdir(listing);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        found.push_back(dir + "/");
        found.back() += name;
    }
    if (listing != nullptr)
        closedir(listing);
    return found;
}

void remove_tree(const std::string &dir)
{
    nftw(
        dir.c_str(),
        [](const char *path, const struct stat *, int, FTW *) {
            (void)remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// The script, in a process group of its own as a shell's job is, so that only this test ends it
// (it is killed when the test dies), with tmpdir as its TMPDIR, its standard output (the guest's
// console) dropped and its standard error kept in the file ERRORS.
pid_t start_script(const std::string &tmpdir, int errors)
{
    const std::string &name = script_command.front();
    rig::common::SpawnSteps steps;
    steps.prepare = [&tmpdir, errors] {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        return dup2(null, STDOUT_FILENO) >= 0 && dup2(errors, STDERR_FILENO) >= 0;
    };
    steps.exec_failed = [&name](int err) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(err));
    };
    return rig::common::spawn(rig::common::find_in_path(name), script_command, steps);
}

// The script's processes once qemu is among them; none if the script ended or ran out of time
// first, with why in status, and skipped set if it ended with the skip status.
std::vector<Seen> wait_for_qemu(pid_t script, std::string &status, bool &skipped)
{
    const auto deadline = std::chrono::steady_clock::now() + kQemuWithin;
    while (std::chrono::steady_clock::now() < deadline) {
        int wstatus = 0;
        if (waitpid(script, &wstatus, WNOHANG) == script) {
            skipped = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == skip_status::kSkipped;
            status = "the script ended before qemu started, " + rig::common::status_text(wstatus);
            return {};
        }
        std::vector<Seen> tree = process_tree(script);
        if (std::any_of(tree.begin(), tree.end(),
                        [](const Seen &process) { return process.name == kQemuComm; }))
            return tree;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    status = "qemu did not start within " + std::to_string(kQemuWithin.count()) + " s";
    return {};
}

// The last line of text, without its end.
std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// What the script wrote to the file ERRORS, a memory file that leaves nothing behind.
std::string written(int errors)
{
    return rig::common::read_file("/proc/self/fd/" + std::to_string(errors)).value_or("");
}

// Ends the script's process group and removes its TMPDIR however the case ends; what the script
// said on its standard error goes to this test's.
struct ScriptCleanup {
    pid_t script = -1;
    std::string tmpdir;
    int errors = memfd_create("script-stderr", MFD_CLOEXEC);
    ~ScriptCleanup()
    {
        if (script > 0) {
            kill(-script, SIGKILL);
            waitpid(script, nullptr, 0);
        }
        reap_exited();
        if (!tmpdir.empty()) {
            remove_tree(tmpdir);
            removed_on_signal::forget(tmpdir);
        }
        if (errors >= 0) {
            (void)std::fputs(written(errors).c_str(), stderr);
            close(errors);
        }
    }
};

TEST_P(ScriptEndsBy, NoProcessOrTemporaryFileRemains)
{
    if (script_command.empty())
        GTEST_SKIP() << "no script given";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
    const char *base = std::getenv("TMPDIR");
    std::string tmpdir =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lifetime-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpdir.data()), nullptr) << tmpdir << ": " << std::strerror(errno);
    removed_on_signal::remember(tmpdir);
    ScriptCleanup cleanup;
    cleanup.tmpdir = tmpdir;
    ASSERT_GE(cleanup.errors, 0) << std::strerror(errno);
    cleanup.script = start_script(tmpdir, cleanup.errors);
    ASSERT_GT(cleanup.script, 0) << std::strerror(errno);
    std::string status;
    bool skipped = false;
    const std::vector<Seen> processes = wait_for_qemu(cleanup.script, status, skipped);
    if (skipped)
        GTEST_SKIP() << last_line(written(cleanup.errors));
    ASSERT_FALSE(processes.empty()) << status;

    end_script(cleanup.script, GetParam());
    expect_gone(
        processes, [&tmpdir] { return entries_of(tmpdir); }, kScriptGoneWithin, "its script");
}

INSTANTIATE_TEST_SUITE_P(
    Script, ScriptEndsBy,
    testing::Values(ScriptEnd{"sigkill", SIGKILL, false}, ScriptEnd{"sigterm", SIGTERM, false},
                    ScriptEnd{"ctrl_c", SIGINT, true}, ScriptEnd{"hangup", SIGHUP, true}),
    [](const testing::TestParamInfo<ScriptEnd> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--script") {
        script_command.assign(argv + 2, argv + argc);
    } else if (argc == 3) {
        device_path = argv[1];
        daemon_path = argv[2];
    } else {
        (void)std::fprintf(stderr, "usage: lifetime_test [gtest options] DEVICE DAEMON\n"
                                   "       lifetime_test [gtest options] --script COMMAND...\n");
        return 2;
    }
    return skip_status::run_all_tests();
}
