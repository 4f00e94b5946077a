// SPDX-License-Identifier: BSD-3-Clause
// Runs the shipped daemon on this machine, where the modem's state attribute is absent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_patterns.h"
#include "skip_status.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace out = daemon_output;

// The main thread wakes once in this long while idle.
constexpr auto kIdlePeriod = 10s;
// How long the daemon may take to write its start lines, emulated on a loaded machine.
constexpr auto kStartedWithin = 5s;
// How long the threads may take to reach their sleeps or to stop, and the daemon to end on SIGTERM.
constexpr auto kSleepReachedWithin = 2s;
constexpr auto kSigtermExitWithin = 500ms;
// A write's wait on a full socket outlasts every step of a test: one that times out loses its
// line, retried or not.
constexpr timeval kSendTimeout{30, 0};

// The daemon's command line (an emulator and a binary, or a binary), from our own arguments.
std::vector<std::string> daemon_command;

struct daemon_run {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> environment; // empty: the test's own
    bool clear_environment;
};

void PrintTo(const daemon_run &run, std::ostream *out)
{
    *out << run.name;
}

// The daemon's standard error: the test reads the first end, the daemon writes to the second.
using stderr_channel = std::array<int, 2>;

stderr_channel stderr_pipe()
{
    stderr_channel fds{-1, -1};
    EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
    return fds;
}

class Daemon {
  public:
    explicit Daemon(const daemon_run &run, stderr_channel fds = stderr_pipe())
    {
        std::vector<std::string> argv = daemon_command;
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        std::vector<char *> argv_ptrs;
        std::transform(argv.begin(), argv.end(), std::back_inserter(argv_ptrs),
                       [](std::string &arg) { return arg.data(); });
        argv_ptrs.push_back(nullptr);
        std::vector<std::string> env = run.environment;
        std::vector<char *> env_ptrs;
        if (!run.clear_environment)
            for (char **var = environ; *var != nullptr; ++var)
                env_ptrs.push_back(*var);
        std::transform(env.begin(), env.end(), std::back_inserter(env_ptrs),
                       [](std::string &var) { return var.data(); });
        env_ptrs.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (posix_spawn(&pid_, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(),
                        env_ptrs.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        stderr_ = fds[0];
    }

    ~Daemon()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stderr_);
    }

    // Standard error's lines, once `count` complete lines came or the time ran out.
    std::vector<std::string> lines(size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = clock_type::now() + limit;
        while (std::count(output_.begin(), output_.end(), '\n') < static_cast<long>(count)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            pollfd pfd{stderr_, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[512];
            const ssize_t size = read(stderr_, chunk, sizeof chunk);
            if (size <= 0)
                break;
            output_.append(chunk, static_cast<size_t>(size));
        }
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(output_.substr(start, end + 1 - start));
        if (start < output_.size())
            result.push_back(output_.substr(start));
        return result;
    }

    bool alive()
    {
        return waitpid(pid_, &status_, WNOHANG) == 0;
    }

    // The wait status once the process ended, or -1 if it still runs after the limit.
    int wait_exit(std::chrono::milliseconds limit)
    {
        const auto deadline = clock_type::now() + limit;
        while (clock_type::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                return status_;
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    pid_t pid() const
    {
        return pid_;
    }

  private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string output_;
};

std::string first_line(const std::string &path)
{
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

std::string task_file(pid_t pid, pid_t tid, const char *name)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name;
}

// The process's threads other than its main one.
std::vector<pid_t> other_threads(pid_t pid)
{
    std::vector<pid_t> tids;
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        if (const pid_t tid = std::stoi(entry.path().filename()); tid != pid)
            tids.push_back(tid);
    return tids;
}

// The thread's state letter, as in ps: S asleep, T stopped, R running, Z ending.
char thread_state(pid_t pid, pid_t tid)
{
    const std::string stat = first_line(task_file(pid, tid, "stat"));
    const size_t name_end = stat.rfind(") ");
    return name_end == std::string::npos ? '?' : stat[name_end + 2];
}

// The system call the thread is blocked in and its first arguments; `seen` gets the kernel's line.
bool blocked_call(pid_t pid, pid_t tid, long &number, unsigned long (&args)[3], std::string &seen)
{
    seen = first_line(task_file(pid, tid, "syscall"));
    std::istringstream fields(seen);
    fields >> number >> std::hex >> args[0] >> args[1] >> args[2];
    return static_cast<bool>(fields);
}

// The relative sleep that the thread is blocked in, as the kernel shows its current system call
// and the timespec it asked for; nullopt when it is not in such a sleep.
// Under an emulator this is the host call the emulator made for the guest, with a host timespec.
std::optional<timespec> thread_sleep(pid_t pid, pid_t tid, std::string &seen)
{
    long number = -1;
    unsigned long args[3] = {};
    if (!blocked_call(pid, tid, number, args, seen))
        return std::nullopt;
    unsigned long request = 0;
    if (number == SYS_clock_nanosleep && args[1] == 0)
        request = args[2];
#ifdef SYS_nanosleep
    else if (number == SYS_nanosleep)
        request = args[0];
#endif
    else
        return std::nullopt;

    timespec asked{};
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        seen += std::string(" (cannot open its memory: ") + strerror(errno) + ")";
        return std::nullopt;
    }
    const ssize_t size = pread(mem, &asked, sizeof asked, static_cast<off_t>(request));
    close(mem);
    if (size != static_cast<ssize_t>(sizeof asked)) {
        seen += " (its timespec is unreadable)";
        return std::nullopt;
    }
    return asked;
}

bool idle_sleep(const std::optional<timespec> &asleep)
{
    return asleep && asleep->tv_sec == std::chrono::seconds(kIdlePeriod).count() &&
           asleep->tv_nsec == 0;
}

// Whether the condition held before the time ran out, checked every few milliseconds.
bool holds_within(std::chrono::milliseconds limit, const std::function<bool()> &condition)
{
    for (const auto given_up = clock_type::now() + limit; !condition();) {
        if (clock_type::now() >= given_up)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool all_threads_in_state(pid_t pid, char state)
{
    std::vector<pid_t> tids = other_threads(pid);
    tids.push_back(pid);
    return std::all_of(tids.begin(), tids.end(),
                       [&](pid_t tid) { return thread_state(pid, tid) == state; });
}

// The daemon's threads that are blocked writing to standard error, asleep until the write can go
// on.
size_t threads_writing_stderr(pid_t pid)
{
    std::vector<pid_t> tids = other_threads(pid);
    tids.push_back(pid);
    return std::count_if(tids.begin(), tids.end(), [&](pid_t tid) {
        long number = -1;
        unsigned long args[3] = {};
        std::string seen;
        return thread_state(pid, tid) == 'S' && blocked_call(pid, tid, number, args, seen) &&
               number == SYS_write && args[0] == STDERR_FILENO;
    });
}

bool matches(const std::string &line, const std::string &pattern)
{
    return std::regex_match(line, std::regex(pattern));
}

// The thread sanitizer's runtime starts a thread of its own once a program starts its first.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAddsAThread = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSanitizerAddsAThread = true;
#else
constexpr bool kSanitizerAddsAThread = false;
#endif
#else
constexpr bool kSanitizerAddsAThread = false;
#endif

bool emulated()
{
    return daemon_command.size() > 1;
}

// Both start lines, in either order: nothing orders the two threads' first writes.
void expect_start_lines(std::vector<std::string> lines)
{
    ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(
        matches(lines[0], out::exact_trace(out::kWatcher, out::kOpenFailed +
                                                              std::string(out::kStateAttribute) +
                                                              out::kOpenFailedEnd + "\n")))
        << lines[0];
    EXPECT_TRUE(
        matches(lines[1], out::exact_trace(out::kStarter, std::string(out::kThreadStarted) + "\n")))
        << lines[1];
}

// These tests run the daemon where its attribute is absent.
#define SKIP_WHERE_THE_ATTRIBUTE_IS()                                                              \
    if (struct stat st; stat(out::kStateAttribute, &st) == 0)                                      \
    GTEST_SKIP() << "this machine has " << out::kStateAttribute

class WithoutAttribute : public testing::TestWithParam<daemon_run> {
  protected:
    void SetUp() override
    {
        SKIP_WHERE_THE_ATTRIBUTE_IS();
    }
};

TEST_P(WithoutAttribute, TracesBothStartsStaysIdleAndEndsOnSigterm)
{
    Daemon daemon(GetParam());
    ASSERT_GT(daemon.pid(), 0) << "cannot start " << daemon_command[0];
    expect_start_lines(daemon.lines(2, kStartedWithin));
    if (HasFatalFailure())
        return;

    EXPECT_EQ(daemon.lines(3, 300ms).size(), 2U) << "more output while idle";
    EXPECT_TRUE(daemon.alive()) << "the daemon exited on its own";

    // The main thread's idle loop: one sleep of the whole period, not a shorter one, not pause().
    std::string seen;
    std::optional<timespec> asleep;
    ASSERT_TRUE(holds_within(
        kSleepReachedWithin,
        [&] { return (asleep = thread_sleep(daemon.pid(), daemon.pid(), seen)).has_value(); }))
        << "the main thread is in no sleep; its system call: " << seen;
    EXPECT_EQ(asleep->tv_sec, std::chrono::seconds(kIdlePeriod).count());
    EXPECT_EQ(asleep->tv_nsec, 0);

    // The watcher ended after its trace: natively the main thread is left alone.
    // An emulator's or TSan's own threads may stay: once all are asleep, none but main may idle.
    std::vector<pid_t> others;
    const bool settled = holds_within(kSleepReachedWithin, [&] {
        others = other_threads(daemon.pid());
        return std::all_of(others.begin(), others.end(),
                           [&](pid_t tid) { return thread_state(daemon.pid(), tid) == 'S'; });
    });
    if (!emulated() && !kSanitizerAddsAThread) {
        EXPECT_TRUE(others.empty())
            << "threads beside the main one: " << testing::PrintToString(others);
    }
    ASSERT_TRUE(settled) << "threads not asleep: " << testing::PrintToString(others);
    for (const pid_t tid : others)
        EXPECT_FALSE(idle_sleep(thread_sleep(daemon.pid(), tid, seen)))
            << "thread " << tid << " idles beside the main one: " << seen;

    const auto sent = clock_type::now();
    ASSERT_EQ(kill(daemon.pid(), SIGTERM), 0);
    const int status = daemon.wait_exit(2s);
    ASSERT_NE(status, -1) << "still running 2 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_LT(clock_type::now() - sent, kSigtermExitWithin);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndEnvironment, WithoutAttribute,
    testing::Values(daemon_run{"Plain", {}, {}, false},
                    daemon_run{
                        "Arguments", {"-h", "--config=/etc/modem.conf", "restart"}, {}, false},
                    daemon_run{"EmptyEnvironment", {}, {}, true},
                    daemon_run{"OddEnvironment",
                               {"x"},
                               {"PATH=/nonexistent", "LANG=xx_XX.UTF-8", "MALLOC_CHECK_=3"},
                               false}),
    [](const testing::TestParamInfo<daemon_run> &info) { return std::string(info.param.name); });

// Standard error a stream socket with a send timeout, full when the daemon starts: a stop and
// continue then fails each thread's waiting write with EINTR, although the daemon has no signal
// handler, and the line must be written again, not lost.
TEST(StoppedWhileWriting, EveryStartLineArrivesWhole)
{
    SKIP_WHERE_THE_ATTRIBUTE_IS();
    stderr_channel ends{-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    // The kernel raises this to its smallest buffer, which a few sends fill.
    const int small_buffer = 1;
    ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small_buffer, sizeof small_buffer), 0);
    ASSERT_EQ(setsockopt(ends[1], SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout), 0);
    // Newlines only, so that the filler reads back as empty lines before the daemon's.
    const std::string filler(512, '\n');
    size_t filled = 0;
    for (ssize_t sent; (sent = send(ends[1], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
        filled += static_cast<size_t>(sent);
    ASSERT_EQ(errno, EAGAIN) << strerror(errno);

    Daemon daemon(daemon_run{"Plain", {}, {}, false}, ends);
    ASSERT_GT(daemon.pid(), 0) << "cannot start " << daemon_command[0];
    ASSERT_TRUE(holds_within(kStartedWithin, [&] {
        return threads_writing_stderr(daemon.pid()) == 2;
    })) << "not both threads wait to write their start lines";
    ASSERT_EQ(kill(daemon.pid(), SIGSTOP), 0);
    // A thread stops only on its way out of the system call, so each write has failed by then.
    ASSERT_TRUE(holds_within(kSleepReachedWithin, [&] {
        return all_threads_in_state(daemon.pid(), 'T');
    })) << "the daemon did not stop";
    ASSERT_EQ(kill(daemon.pid(), SIGCONT), 0);

    std::vector<std::string> lines = daemon.lines(filled + 2, kStartedWithin);
    ASSERT_GE(lines.size(), filled) << "the filler did not come back";
    EXPECT_EQ(std::count(lines.begin(), lines.begin() + static_cast<long>(filled), "\n"),
              static_cast<long>(filled));
    expect_start_lines({lines.begin() + static_cast<long>(filled), lines.end()});
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: binary_test [gtest options] DAEMON [EMULATOR ARGS]\n");
        return 2;
    }
    daemon_command.assign(argv + 1, argv + argc);
    return skip_status::run_all_tests();
}
