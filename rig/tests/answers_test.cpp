// SPDX-License-Identifier: BSD-3-Clause
// The running simulated and booted devices, the same daemon on each, given the same input: each
// answers as its declaration says, in the order of the commands, and neither hangs, crashes nor
// lets the daemon's output pass for an answer. Then how each is started: the same exit status and
// the same line for the same mistake.
#include "client/client.h"
#include "common/files.h"
#include "common/process.h"
#include "protocol/command.h"
#include "protocol/devices.h"
#include "protocol/event_kinds.h"
#include "protocol/exit_status.h"
#include "protocol/lines.h"
#include "removed_on_signal.h"
#include "saved_machines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rig::tests {

using namespace protocol;

namespace {

struct Expected {
    std::string line;
    bool ok;
    std::string message; // the whole error text, or the ok payload's start
};

std::string cannot(const DeviceTraits &traits, Verb verb)
{
    return std::string(command_spec(verb).word) + ": not on the " + traits.device + ": " +
           cannot_reason(verb, traits.id);
}

const std::string kTooBig(kReportBytesMax + 1, 'x');

// Where both agree: the same text on both, limits included.
std::vector<Expected> agreed_rows()
{
    return {{"ping", true, "ping"},
            {"post-error EBOGUS", false, "post-error: unknown errno name: EBOGUS"},
            {"kmsg bogus", false, "unknown or malformed command: kmsg bogus"},
            {"nonsense", false, "unknown or malformed command: nonsense"},
            {"", false, "empty command"},
            {"post " + kTooBig, false,
             "post: 257 bytes: a report is 1 to 256 bytes (post-empty for none)"},
            {"post ", false, "post: 0 bytes: a report is 1 to 256 bytes (post-empty for none)"},
            {"post-error 134", false,
             "post-error: errno 134 is above 133, the highest the kernel names"},
            // The FUSE reply refuses these: the simulator used to wait for ever on one.
            {"post-error 512", false,
             "post-error: errno 512 is above 133, the highest the kernel names"},
            {"post-error 999", false,
             "post-error: errno 999 is above 133, the highest the kernel names"},
            {"ping", true, "ping"}};
}

// Where they differ, as the command table declares it.
std::vector<Expected> declared_rows(const DeviceTraits &traits)
{
    std::vector<Expected> rows;
    const auto row = [&](const char *line, Verb verb, const char *ok) {
        const char *why = cannot_reason(verb, traits.id);
        rows.push_back({line, why == nullptr, why == nullptr ? ok : cannot(traits, verb)});
    };
    row("kmsg refuse", Verb::Kmsg, "kmsg refuse");
    row("kmsg accept", Verb::Kmsg, "kmsg accept");
    row("waiting", Verb::Waiting, "waiting ");
    row("queued", Verb::Queued, "queued ");
    row("run true", Verb::Run, "run 0");
    row("crash", Verb::Crash, "crash");
    return rows;
}

void expect_answers(client::DeviceClient &device, const std::vector<Expected> &rows)
{
    for (const Expected &row : rows) {
        const std::string shown = row.line.substr(0, 40);
        const client::CommandResult result = device.command(row.line, client::Timeout(20000));
        EXPECT_EQ(result.ok, row.ok) << shown << ": " << result.message;
        // An ok payload's count or output varies: its start is what is the same.
        const std::string got =
            row.ok ? result.message.substr(0, row.message.size()) : result.message;
        EXPECT_EQ(got, row.message) << shown;
    }
}

// The answers (ok and error events) from FROM on, as "ok ping" or "error ...", WANT of them.
std::vector<std::string> answers_from(client::DeviceClient &device, size_t from, size_t want)
{
    std::vector<std::string> answers;
    const auto is_answer = [](const client::Event &e) {
        return e.kind == kind::kOk || e.kind == kind::kError;
    };
    while (answers.size() < want) {
        const std::optional<client::Event> e =
            device.wait_for("", is_answer, client::Timeout(30000), from);
        if (!e)
            break;
        answers.push_back(e->kind + " " + e->text());
        from = e->index + 1;
    }
    return answers;
}

// Several commands in one write, one of them answered later: answered in order.
void expect_in_order(client::DeviceClient &device, const DeviceTraits &traits)
{
    const size_t from = device.mark();
    ASSERT_TRUE(device.send("ping\nbogus\nrestart-services\npost-error 134\nsignal 0x\nping"));
    const std::vector<std::string> answers = answers_from(device, from, 6);
    ASSERT_EQ(answers.size(), 6U) << traits.device;
    EXPECT_EQ(answers[0], "ok ping");
    EXPECT_EQ(answers[1], "error unknown or malformed command: bogus");
    EXPECT_EQ(answers[2].substr(0, 19), "ok restart-services");
    EXPECT_EQ(answers[3], "error post-error: errno 134 is above 133, the highest the kernel names");
    EXPECT_EQ(answers[4], "error signal: unknown signal: 0x");
    EXPECT_EQ(answers[5], "ok ping");
}

// A line over 1 MiB, sent in pieces: one error, none of its bytes run, the next line is.
void expect_long_line_dropped(client::DeviceClient &device)
{
    const size_t from = device.mark();
    const std::string piece(kLongestCommand / 4, 'x');
    ASSERT_TRUE(device.send("post " + piece + piece + piece + piece + " signal KILL\nping"));
    const std::vector<std::string> answers = answers_from(device, from, 2);
    EXPECT_EQ(answers,
              (std::vector<std::string>{std::string("error ") + kCommandTooLong, "ok ping"}));
}

// A report that the daemon traces with the console's frame byte in it answers nothing.
void expect_no_forged_answer(client::DeviceClient &device)
{
    const size_t from = device.mark();
    ASSERT_TRUE(device.command("post \\x1eok forged\\n").ok);
    const auto traced = [](const client::Event &e) {
        return e.text().find("forged") != std::string::npos;
    };
    EXPECT_TRUE(device.wait_for(kind::kStderr, traced, client::Timeout(20000), from));
    const client::CommandResult ping = device.command("ping", client::Timeout(20000));
    EXPECT_TRUE(ping.ok);
    EXPECT_EQ(ping.message, "ping");
    for (const client::Event &e : device.events()) {
        if (e.index >= from && (e.kind == kind::kOk || e.kind == kind::kError)) {
            EXPECT_EQ(e.text().find("forged"), std::string::npos) << e.line;
        }
    }
}

// With the daemon stopped, reports pile up: either device keeps 64, as the booted one's driver.
// A read the daemon had asked for when stopped may still take one post (on the simulator a FUSE
// read cannot wait through a stop), so each answer is held to the reports unread at its time.
void expect_queue_limit(client::DeviceClient &device)
{
    ASSERT_TRUE(device.wait_for(kind::kDaemonStart, nullptr, client::Timeout(30000)));
    const client::CommandResult stop = device.command("signal STOP");
    ASSERT_TRUE(stop.ok) << stop.message;
    constexpr size_t kPosts = kReportsQueuedMax + 2;
    std::string posts;
    for (size_t i = 0; i < kPosts; ++i)
        posts += std::string(i == 0 ? "" : "\n") + "post 0\\n";
    const size_t from = device.mark();
    ASSERT_TRUE(device.send(posts));
    ASSERT_EQ(answers_from(device, from, kPosts).size(), kPosts);
    // The answers: oks, then refusals; as many oks as the device keeps, and one more for a
    // report a read took before the last answer.
    std::string answers;
    size_t served = 0;
    size_t served_before_last = 0;
    for (const client::Event &e : device.events()) {
        if (e.index < from)
            continue;
        if (e.kind == kind::kReadServed)
            ++served;
        if (e.kind != kind::kOk && e.kind != kind::kError)
            continue;
        EXPECT_EQ(e.kind + " " + e.text(),
                  e.kind == kind::kOk
                      ? "ok post 2"
                      : "error post: 64 reports are queued already, as many as a device keeps");
        answers += e.kind == kind::kOk ? 'o' : 'e';
        served_before_last = served;
    }
    ASSERT_LE(served_before_last, 1U);
    EXPECT_EQ(answers, std::string(kReportsQueuedMax + served_before_last, 'o') +
                           std::string(kPosts - kReportsQueuedMax - served_before_last, 'e'));
    EXPECT_TRUE(device.command("signal CONT").ok);
}

// Stdin ends with a command still to be answered: it is, before the teardown.
void expect_answers_before_eof(client::DeviceClient &device)
{
    const size_t from = device.mark();
    ASSERT_TRUE(device.send("restart-services\nping"));
    EXPECT_EQ(device.finish(client::Timeout(60000)), 0);
    std::vector<std::string> seen;
    for (const client::Event &e : device.events())
        if (e.index >= from && (e.kind == kind::kOk || e.kind == kind::kTeardown))
            seen.push_back(e.kind + " " + e.words().front());
    EXPECT_EQ(seen, (std::vector<std::string>{"ok restart-services", "ok ping", "teardown stdin"}));
}

#define START_OR_SKIP(device)                                                                      \
    do {                                                                                           \
        if ((device).skipped())                                                                    \
            GTEST_SKIP() << (device).skip_reason();                                                \
        ASSERT_TRUE((device).ready()) << (device).device_stderr();                                 \
    } while (0)

#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
constexpr client::Timeout kBootTimeout(90000);

// AnswersAtStart and AnswersBeforeReady start from one machine.
saved_machines::SavedMachines *const kMachines = static_cast<saved_machines::SavedMachines *>(
    testing::AddGlobalTestEnvironment(new saved_machines::SavedMachines(
        MODEM_DEVICE_PATH, {MODEM_DEVICE_DAEMON}, "answers-machines", kBootTimeout)));

// The booted device's options that start it from that machine, then "--".
std::vector<std::string> from_saved_machine()
{
    std::vector<std::string> args = kMachines->start_options({});
    args.emplace_back("--");
    return args;
}
#endif

void expect_all(client::DeviceClient &device, const DeviceTraits &traits)
{
    expect_answers(device, agreed_rows());
    expect_answers(device, declared_rows(traits));
    expect_in_order(device, traits);
    expect_long_line_dropped(device);
    expect_no_forged_answer(device);
    expect_queue_limit(device);
    expect_answers_before_eof(device);
}

TEST(Answers, Simulated)
{
    client::DeviceClient sim(MODEM_SIM_PATH, {"--", MODEM_SIM_DAEMON});
    START_OR_SKIP(sim);
    expect_all(sim, simulated_device());
}

TEST(Answers, Booted)
{
#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
    // Booted: started from the saved machine, the queue's limit was twice found one short under
    // a loaded machine's timing, which a boot has never shown.
    client::DeviceClient device(MODEM_DEVICE_PATH, {"--", MODEM_DEVICE_DAEMON}, kBootTimeout);
    START_OR_SKIP(device);
    expect_all(device, booted_device());
#else
    GTEST_SKIP() << "the booted device is not built";
#endif
}

// A device's start with a mistake in its command line: exit status and its one stderr line,
// COMMAND standing for the device's own name of the daemon.
struct StartRow {
    const char *what;
    std::vector<std::string> args; // DAEMON for the daemon, DIR for a directory, NOEXEC for a
                                   // file without execute permission
    int status;
    std::string line; // after "<program>: "
};

class TempFiles {
  public:
    TempFiles()
    {
        char templ[] = "/tmp/answers-test.XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "";
        if (!dir_.empty())
            removed_on_signal::remember(dir_);
        noexec_ = dir_ + "/noexec";
        const int fd = open(noexec_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    ~TempFiles()
    {
        unlink(noexec_.c_str());
        for (const std::string &name : written_)
            unlink(path(name).c_str());
        rmdir(dir_.c_str());
        removed_on_signal::forget(dir_);
    }
    TempFiles(const TempFiles &) = delete;
    TempFiles &operator=(const TempFiles &) = delete;
    const std::string &dir() const
    {
        return dir_;
    }
    const std::string &noexec() const
    {
        return noexec_;
    }
    std::string path(const std::string &name) const
    {
        return dir_ + "/" + name;
    }
    // An executable file NAME holding TEXT; false when it could not be written.
    bool write_executable(const std::string &name, const std::string &text)
    {
        written_.push_back(name);
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
        const bool written =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            close(fd);
        return written;
    }
    bool write_daemon(const std::string &text)
    {
        return write_executable("daemon", text);
    }
    std::string daemon() const
    {
        return path("daemon");
    }

  private:
    std::string dir_;
    std::string noexec_;
    std::vector<std::string> written_;
};

std::vector<StartRow> start_rows()
{
    const std::string usage = " (see --help)";
    return {
        {"missing, by name",
         {"--", "no-such-daemon"},
         2,
         "COMMAND no-such-daemon: not found on PATH" + usage},
        {"missing, by path",
         {"--", "/no/such/daemon"},
         2,
         "COMMAND /no/such/daemon: not an executable file" + usage},
        {"a directory", {"--", "DIR"}, 2, "COMMAND DIR: not an executable file" + usage},
        {"not executable", {"--", "NOEXEC"}, 2, "COMMAND NOEXEC: not an executable file" + usage},
        {"usage error after what cannot be",
         {"--kmsg=refuse", "--bogus", "--", "DAEMON"},
         2,
         "unknown option: --bogus" + usage},
        {"usage error before what cannot be",
         {"--bogus", "--kmsg=refuse", "--", "DAEMON"},
         2,
         "unknown option: --bogus" + usage},
        {"daemon missing after what cannot be",
         {"--kmsg=refuse", "--", "no-such-daemon"},
         2,
         "COMMAND no-such-daemon: not found on PATH" + usage},
        {"threads-max with a sign",
         {"--threads-max=+3", "--", "DAEMON"},
         2,
         "--threads-max needs a number from 1 to 99999: +3" + usage},
        {"threads-max past the range",
         {"--threads-max=100000", "--", "DAEMON"},
         2,
         "--threads-max needs a number from 1 to 99999: 100000" + usage},
    };
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void expect_starts(const std::string &program, const DeviceTraits &traits,
                   const std::string &daemon)
{
    const TempFiles files;
    ASSERT_FALSE(files.dir().empty());
    for (const StartRow &row : start_rows()) {
        std::vector<std::string> args;
        std::transform(row.args.begin(), row.args.end(), std::back_inserter(args),
                       [&](const std::string &arg) {
                           return arg == "DAEMON"   ? daemon
                                  : arg == "DIR"    ? files.dir()
                                  : arg == "NOEXEC" ? files.noexec()
                                                    : arg;
                       });
        client::DeviceClient device(program, args);
        EXPECT_FALSE(device.ready()) << row.what;
        EXPECT_EQ(device.finish(), row.status) << row.what << ": " << device.device_stderr();
        std::string want =
            traits.program + ": " + replaced(row.line, "COMMAND", traits.command_name);
        want = replaced(replaced(want, "DIR", files.dir()), "NOEXEC", files.noexec()) + "\n";
        EXPECT_EQ(device.device_stderr(), want) << row.what;
    }
}

// The daemon by name, found on PATH as execvp finds it; OPTIONS the device's, "--" last.
void expect_found_on_path(const std::string &program, std::vector<std::string> options,
                          const std::string &daemon, client::Timeout startup)
{
    const std::string dir = daemon.substr(0, daemon.rfind('/'));
    const std::string name = daemon.substr(daemon.rfind('/') + 1);
    const char *old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    setenv("PATH", (dir + ":" + saved).c_str(), 1);
    options.push_back(name);
    client::DeviceClient device(program, options, startup);
    setenv("PATH", saved.c_str(), 1);
    START_OR_SKIP(device);
    EXPECT_TRUE(device.command("ping").ok);
    EXPECT_EQ(device.finish(client::Timeout(60000)), 0);
}

TEST(AnswersAtStart, Simulated)
{
    expect_starts(MODEM_SIM_PATH, simulated_device(), MODEM_SIM_DAEMON);
    expect_found_on_path(MODEM_SIM_PATH, {"--"}, MODEM_SIM_DAEMON, client::Timeout(10000));
}

TEST(AnswersAtStart, Booted)
{
#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
    expect_starts(MODEM_DEVICE_PATH, booted_device(), MODEM_DEVICE_DAEMON);
    expect_found_on_path(MODEM_DEVICE_PATH, from_saved_machine(), MODEM_DEVICE_DAEMON,
                         kBootTimeout);
#else
    GTEST_SKIP() << "the booted device is not built";
#endif
}

// How a device's start is made never to get ready: the program to run, written into FILES
// where it must be, and the options before the daemon.
struct Unready {
    std::string program;
    std::vector<std::string> options;
};
using UnreadyFn = std::function<std::optional<Unready>(TempFiles &files)>;

// What the daemon is, and how the device takes it: started (its signal ends it, as any
// daemon's), not started (a failure: a teardown saying so, a non-zero status, no command
// carried out), or not reached, its device's start never getting ready (the same, with that
// line, and no daemon).
enum class Start { Daemon, NoDaemon, NotReady };

struct DaemonRow {
    const char *what;
    const char *script;
    Start start;
};

const DaemonRow kDaemonRows[] = {
    {"a script that execs a long-running program", "#!/bin/sh\nexec /bin/sleep 600\n",
     Start::Daemon},
    {"a script run by its shell, the program its child", "#!/bin/sh\n/bin/sleep 600\nexit 3\n",
     Start::Daemon},
    {"a script whose interpreter is missing", "#!/no/such/interpreter\n", Start::NoDaemon},
    {"a boot that never gets ready", "#!/bin/sh\nexec /bin/sleep 600\n", Start::NotReady},
};

// The index of the first event of KIND, or SIZE_MAX.
size_t first_of(const client::DeviceClient &device, const std::string &kind)
{
    const std::vector<client::Event> events = device.events();
    const auto first = std::find_if(events.begin(), events.end(),
                                    [&kind](const client::Event &e) { return e.kind == kind; });
    return first == events.end() ? SIZE_MAX : first->index;
}

void expect_daemon_started(client::DeviceClient &device, const DaemonRow &row,
                           client::Timeout startup)
{
    ASSERT_TRUE(device.ready()) << row.what << ": " << device.device_stderr();
    ASSERT_TRUE(device.wait_for(kind::kDaemonStart, nullptr, startup)) << row.what;
    EXPECT_TRUE(device.command("ping", client::Timeout(20000)).ok) << row.what;
    const size_t from = device.mark();
    EXPECT_TRUE(device.command("signal TERM", client::Timeout(20000)).ok) << row.what;
    const std::optional<client::Event> exit =
        device.wait_for(kind::kDaemonExit, nullptr, client::Timeout(20000), from);
    ASSERT_TRUE(exit) << row.what;
    EXPECT_EQ(exit->text(), "signal TERM") << row.what;
    EXPECT_LT(first_of(device, kind::kDaemonStart), first_of(device, kind::kOk)) << row.what;
    EXPECT_EQ(device.finish(client::Timeout(60000)), 0) << row.what;
}

// A start that failed: the line that says why, before a teardown for REASON, exit status 1,
// no command carried out.
void expect_start_failed(client::DeviceClient &device, const DaemonRow &row,
                         client::Timeout startup, const std::string &reason)
{
    const std::optional<client::Event> teardown =
        device.wait_for(kind::kTeardown, nullptr, startup);
    ASSERT_TRUE(teardown) << row.what << ": " << device.device_stderr();
    EXPECT_EQ(teardown->text(), reason) << row.what;
    if (row.start == Start::NoDaemon) {
        EXPECT_LT(first_of(device, kind::kDaemonExecFailed), teardown->index) << row.what;
    } else {
        const std::optional<client::Event> note = device.wait_for(
            kind::kNote,
            [](const client::Event &e) { return e.text() == "the device did not become ready"; },
            client::Timeout(0));
        ASSERT_TRUE(note) << row.what;
        EXPECT_LT(note->index, teardown->index) << row.what;
        EXPECT_EQ(first_of(device, kind::kReady), SIZE_MAX) << row.what;
        EXPECT_EQ(first_of(device, kind::kDaemonStart), SIZE_MAX) << row.what;
    }
    EXPECT_EQ(device.finish(client::Timeout(60000)), 1) << row.what;
    EXPECT_EQ(first_of(device, kind::kOk), SIZE_MAX) << row.what;
}

// Each row's daemon is its own, in the image it boots with: a machine saved for it would cost a
// boot more than it saves.
void expect_daemon_rows(const std::string &program, client::Timeout startup,
                        const UnreadyFn &unready)
{
    for (const DaemonRow &row : kDaemonRows) {
        TempFiles files;
        ASSERT_TRUE(files.write_daemon(row.script)) << row.what;
        Unready run{program, {}};
        if (row.start == Start::NotReady) {
            const std::optional<Unready> made = unready(files);
            ASSERT_TRUE(made) << row.what;
            run = *made;
        }
        std::vector<std::string> args = run.options;
        args.insert(args.end(), {"--", files.daemon()});
        client::DeviceClient device(run.program, args, startup);
        if (device.skipped())
            GTEST_SKIP() << device.skip_reason();
        if (row.start == Start::Daemon)
            expect_daemon_started(device, row, startup);
        else
            expect_start_failed(device, row, startup,
                                row.start == Start::NoDaemon ? "daemon not started"
                                                             : "boot timeout");
    }
}

// Seconds a start may take in the rows where it never gets ready: shorter than the services'
// own limit on the simulated device, and than any boot of the booted one (about 3 s).
constexpr const char *kShortStartLimit = "--start-limit=1";

TEST(AnswersDaemons, Simulated)
{
    // The simulator runs the stand-in beside it: here one that never comes up, so its services
    // are still awaited when the start's limit is up.
    expect_daemon_rows(
        MODEM_SIM_PATH, client::Timeout(10000), [](TempFiles &files) -> std::optional<Unready> {
            const std::optional<std::string> sim = common::read_file(MODEM_SIM_PATH);
            if (!sim || !files.write_executable("modem-sim", *sim) ||
                !files.write_executable("modem-sim-standin", "#!/bin/sh\nexec /bin/sleep 600\n"))
                return std::nullopt;
            return Unready{files.path("modem-sim"), {kShortStartLimit}};
        });
}

TEST(AnswersDaemons, Booted)
{
#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
    // The boot itself takes longer than the start's limit.
    expect_daemon_rows(MODEM_DEVICE_PATH, kBootTimeout, [](TempFiles &) {
        return std::optional<Unready>(Unready{MODEM_DEVICE_PATH, {kShortStartLimit}});
    });
#else
    GTEST_SKIP() << "the booted device is not built";
#endif
}

// Runs PROGRAM with ARGS, INPUT on its standard input from the start (all of it there before
// the device can be ready), and returns its events' kinds and payloads, without timestamps.
std::vector<std::string> events_of_run(const std::string &program,
                                       const std::vector<std::string> &args,
                                       const std::string &input, int &status)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0)
        return {};
    const ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    common::SpawnSteps steps;
    steps.prepare = [&in, &out] {
        return dup2(in[0], STDIN_FILENO) >= 0 && dup2(out[1], STDOUT_FILENO) >= 0;
    };
    const pid_t pid = common::spawn(program, words, steps);
    close(in[0]);
    close(out[1]);
    std::string text;
    char data[4096];
    ssize_t n = 0;
    while ((n = read(out[0], data, sizeof data)) > 0)
        text.append(data, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, &status, 0);
    if (written != static_cast<ssize_t>(input.size()))
        return {};
    std::vector<std::string> events;
    for (size_t at = 0, nl = 0; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        events.push_back(line.substr(line.find(' ') + 1));
    }
    return events;
}

// Commands written before the device is ready: answered after ready, in order, nothing after
// quit carried out, and nothing of the device starting after its teardown. OPTIONS are the
// device's, "--" last.
void expect_answers_after_ready(const std::string &program, std::vector<std::string> options,
                                const std::string &daemon)
{
    int status = -1;
    options.push_back(daemon);
    const std::vector<std::string> events =
        events_of_run(program, options, "ping\npost-error 134\nquit\nping\n", status);
    std::vector<std::string> seen;
    bool torn_down = false;
    for (const std::string &event : events) {
        const std::string kind = event.substr(0, event.find(' '));
        if (kind == kind::kReady || kind == kind::kOk || kind == kind::kError ||
            kind == kind::kTeardown)
            seen.push_back(kind == kind::kReady ? kind : event);
        if (torn_down) {
            EXPECT_TRUE(kind != kind::kServiceStart && kind != kind::kReady &&
                        kind != kind::kDaemonStart)
                << event;
        }
        torn_down = torn_down || kind == kind::kTeardown;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRun)
        GTEST_SKIP() << "the machine cannot run " << program;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        kind::kReady, "ok ping",
                        "error post-error: errno 134 is above 133, the highest the kernel names",
                        "ok quit", "teardown quit"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AnswersBeforeReady, Simulated)
{
    expect_answers_after_ready(MODEM_SIM_PATH, {"--"}, MODEM_SIM_DAEMON);
}

TEST(AnswersBeforeReady, Booted)
{
#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
    expect_answers_after_ready(MODEM_DEVICE_PATH, from_saved_machine(), MODEM_DEVICE_DAEMON);
#else
    GTEST_SKIP() << "the booted device is not built";
#endif
}

} // namespace
} // namespace rig::tests
