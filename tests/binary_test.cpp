// SPDX-License-Identifier: BSD-3-Clause
// Runs the shipped daemon on this machine, where the modem's state attribute is absent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace out = daemon_output;

// The main thread wakes once in this long while idle.
constexpr auto idle_period = 10s;
// How long the main thread may take to reach its idle sleep, and to end on SIGTERM.
constexpr auto sleep_reached_within = 2s;
constexpr auto sigterm_exit_within = 500ms;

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

class Daemon {
  public:
    explicit Daemon(const daemon_run &run)
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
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

// The relative sleep that the process's main thread is blocked in, as the kernel shows its
// current system call and the timespec it asked for; nullopt when it is not in such a sleep.
// Under an emulator this is the host call the emulator made for the guest, with a host timespec.
std::optional<timespec> main_thread_sleep(pid_t pid, std::string &seen)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::getline(std::ifstream(process + "/task/" + std::to_string(pid) + "/syscall"), seen);
    std::istringstream fields(seen);
    long number = -1;
    unsigned long args[3] = {};
    fields >> number >> std::hex >> args[0] >> args[1] >> args[2];
    if (!fields)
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
    const int mem = open((process + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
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

bool matches(const std::string &line, const std::string &pattern)
{
    return std::regex_match(line, std::regex(pattern));
}

class WithoutAttribute : public testing::TestWithParam<daemon_run> {
  protected:
    void SetUp() override
    {
        struct stat st;
        if (stat(out::state_attribute, &st) == 0)
            GTEST_SKIP() << "this machine has " << out::state_attribute;
    }
};

TEST_P(WithoutAttribute, TracesBothStartsStaysIdleAndEndsOnSigterm)
{
    Daemon daemon(GetParam());
    ASSERT_GT(daemon.pid(), 0) << "cannot start " << daemon_command[0];
    std::vector<std::string> lines = daemon.lines(2, 5s);
    ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
    // The two threads' lines come in either order.
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(
        matches(lines[0], out::exact_trace(out::watcher, out::open_failed +
                                                             std::string(out::state_attribute) +
                                                             out::open_failed_end + "\n")))
        << lines[0];
    EXPECT_TRUE(
        matches(lines[1], out::exact_trace(out::starter, std::string(out::thread_started) + "\n")))
        << lines[1];

    EXPECT_EQ(daemon.lines(3, 300ms).size(), 2U) << "more output while idle";
    EXPECT_TRUE(daemon.alive()) << "the daemon exited on its own";

    // The main thread's idle loop: one sleep of the whole period, not a shorter one, not pause().
    std::string seen;
    std::optional<timespec> asleep = main_thread_sleep(daemon.pid(), seen);
    for (const auto given_up = clock_type::now() + sleep_reached_within;
         !asleep && clock_type::now() < given_up; asleep = main_thread_sleep(daemon.pid(), seen))
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(asleep) << "the main thread is in no sleep; its system call: " << seen;
    EXPECT_EQ(asleep->tv_sec, std::chrono::seconds(idle_period).count());
    EXPECT_EQ(asleep->tv_nsec, 0);

    const auto sent = clock_type::now();
    ASSERT_EQ(kill(daemon.pid(), SIGTERM), 0);
    const int status = daemon.wait_exit(2s);
    ASSERT_NE(status, -1) << "still running 2 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_LT(clock_type::now() - sent, sigterm_exit_within);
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

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: binary_test [gtest options] DAEMON [EMULATOR ARGS]\n");
        return 2;
    }
    daemon_command.assign(argv + 1, argv + argc);
    return RUN_ALL_TESTS();
}
