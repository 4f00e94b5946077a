// SPDX-License-Identifier: BSD-3-Clause
// Random sessions, the same on both devices. A seeded generator writes posts of any size and
// bytes, failing and empty reads, signals, restart-services, pings and malformed lines, several
// in one write or one line split over two, before and after ready, and ends with quit or with
// stdin closed at any point (mid-line too). Each session runs on the simulated and the booted
// device with the same daemon: their answers, exit status and teardown must be the same, and
// where the session let the daemon finish each step before the next, so must what both saw
// happen (event kinds and payloads, less pids, times and pipe numbers). The booted device boots
// once for each set of options and starts each session from that machine, saved where its guest
// is about to start the services. On each device no answer comes before ready, nothing starts
// after the teardown, and nothing outlives the device. A
// failing session is cut down by delta debugging to the shortest that fails the same way, and
// printed with its seed.
//
// usage: random_sessions_test [gtest options] [--seed=N] [--sessions=N] [--jobs=N]
//            [--shrink-seconds=N] SIM EMULATOR DEVICE DAEMON
#include "client/client.h"
#include "common/files.h"
#include "common/services.h"
#include "protocol/command.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/lines.h"
#include "saved_machines.h"
#include "skip_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace rig::tests {

namespace {

namespace kind = protocol::kind;
using client::DeviceClient;
using client::Event;
using client::Timeout;
using Clock = std::chrono::steady_clock;

struct Config {
    uint64_t seed = 1;
    uint64_t sessions = 32;
    uint64_t jobs = 4; // sessions at once, each on both devices
    int shrink_seconds = 90;
    std::string sim;
    std::string emulator;
    std::string device;
    std::string daemon;
};

Config config;

// The booted device needs seconds to boot; a loaded machine gets room.
constexpr Timeout kReadyTimeout(90000);
constexpr Timeout kSettleTimeout(30000);
constexpr Timeout kFinishTimeout(60000);
// Events still coming (a service's fds, a late trace line) once the daemon is blocked again.
constexpr std::chrono::milliseconds kQuiet(400);
constexpr std::chrono::seconds kGoneWithin(5);
constexpr std::chrono::seconds kProgressEvery(20);
// A killed daemon is started again by the booted device's init after 5 s; the session ends first.
constexpr int kCommandsAfterKill = 2;
constexpr size_t kCommandsMost = 12;

// ---------------------------------------------------------------------------------------------
// Sessions

// What the runner does, item by item: options start the device; lines and pieces gather into one
// write, which Flush, Ready, Settle and the session's end send. Without a Ready the runner never
// waits for ready.
enum class Step {
    Option, // a device option both devices take, given to both before the daemon
    Line,   // a command line; its newline is added
    Piece,  // bytes as they are: a line split over two writes, or left unfinished at the end
    Flush,  // write what gathered, in one write
    Ready,  // write what gathered (before ready), then wait for ready
    Settle, // write, then wait for every answer and for the daemon to be blocked in a read again
};

struct Item {
    Step step;
    std::string text;
};

bool operator==(const Item &a, const Item &b)
{
    return a.step == b.step && a.text == b.text;
}

using Session = std::vector<Item>;

class Rng {
  public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    // A number from 0 to n - 1; modulo, so that a seed gives the same session everywhere.
    size_t below(size_t n)
    {
        return static_cast<size_t>(engine_() % n);
    }
    bool chance(unsigned percent)
    {
        return below(100) < percent;
    }
    template <typename T> const T &pick(const std::vector<T> &from)
    {
        return from[below(from.size())];
    }

  private:
    std::mt19937_64 engine_;
};

std::string random_bytes(Rng &rng, size_t n)
{
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
        bytes += static_cast<char>(rng.below(256));
    return bytes;
}

// What the daemon reads: mostly what a modem reports, else any bytes of any length.
std::string report_bytes(Rng &rng)
{
    static const std::vector<std::string> kNumbers = {
        "0", "1", "2", "-1", "007", " 3", "1x", "x1", "2147483648", "-99999999999999999999"};
    if (rng.chance(65))
        return rng.pick(kNumbers) + (rng.chance(70) ? "\n" : "");
    const size_t sizes[] = {
        1, 9, 10, 11, 1 + rng.below(protocol::kReportBytesMax), protocol::kReportBytesMax};
    return random_bytes(rng, sizes[rng.below(sizeof sizes / sizeof *sizes)]);
}

// Signals that end the daemon blocked in its read on both devices (a handled, ignored or
// stopping signal is answered differently by design: PROTOCOL.md).
const std::vector<std::string> kEndingSignals = {"TERM", "SIGTERM", "15",   "KILL", "9",
                                                 "INT",  "HUP",     "USR1", "ALRM", "PIPE"};

bool ends_daemon(const std::string &line)
{
    return line.rfind("signal ", 0) == 0 && std::find(kEndingSignals.begin(), kEndingSignals.end(),
                                                      line.substr(7)) != kEndingSignals.end();
}

std::string command_line(Rng &rng, bool before_ready)
{
    static const std::vector<std::string> kErrnos = {
        "EIO", "ENODEV", "EAGAIN", "EINTR", "ENOMEM", "EPERM", "EINVAL", "EHWPOISON", "1", "133"};
    static const std::vector<std::string> kMalformed = {"",
                                                        "nonsense",
                                                        "PING",
                                                        "ping extra",
                                                        "post-empty now",
                                                        "post \\q",
                                                        "ping\r",
                                                        " ping",
                                                        "post-error",
                                                        "signal",
                                                        "signal 0",
                                                        "signal 65",
                                                        "signal BOG",
                                                        "post-error 0",
                                                        "post-error 134",
                                                        "post-error EBOGUS",
                                                        "post ",
                                                        "restart-services now"};
    const size_t roll = rng.below(100);
    if (roll < 34)
        return "post " + protocol::esc_text(report_bytes(rng));
    if (roll < 42)
        return "post-error " +
               (rng.chance(50) ? rng.pick(kErrnos) : std::to_string(1 + rng.below(133)));
    if (roll < 47)
        return "post-empty";
    if (roll < 56)
        return "restart-services";
    // Before ready the daemon may not run yet when the signal is carried out: rarely.
    if (roll < (before_ready ? 58 : 62))
        return "signal " + rng.pick(kEndingSignals);
    if (roll < 75)
        return "ping";
    if (roll < 78)
        return "quit";
    if (roll < 79)
        return "post " + std::string(protocol::kLongestCommand + 1, '0');
    if (roll < 80)
        return "post " + std::string(protocol::kReportBytesMax + 1, '1');
    return rng.pick(kMalformed);
}

// Whether the command makes the daemon or the services do something later.
bool acts(const std::string &line)
{
    protocol::Command command;
    std::string why;
    if (!protocol::parse_command(line, command, why))
        return false;
    switch (command.spec->verb) {
    case protocol::Verb::Post:
    case protocol::Verb::PostError:
    case protocol::Verb::PostEmpty:
    case protocol::Verb::RestartServices:
    case protocol::Verb::Signal:
        return true;
    default:
        return false;
    }
}

bool is_command(const std::string &line, protocol::Verb verb)
{
    protocol::Command command;
    std::string why;
    return protocol::parse_command(line, command, why) && command.spec->verb == verb;
}

bool is_quit(const std::string &line)
{
    return is_command(line, protocol::Verb::Quit);
}

// The options both devices take, each a fault the daemon meets from its start.
const std::vector<std::string> kOptions = {"--no-killall",
                                           "--attr=absent",
                                           "--kmsg=missing",
                                           "--no-service=atfwd-daemon",
                                           "--no-service=tavirel_daemon",
                                           "--no-service=tw_remotefs_service"};

Session generate(uint64_t seed)
{
    Rng rng(seed);
    Session session;
    if (rng.chance(25))
        session.push_back({Step::Option, rng.pick(kOptions)});
    // Settled sessions wait for the daemon after every write, so that what happens is the same.
    const bool settling = rng.chance(60);
    const size_t count = 1 + rng.below(kCommandsMost);
    const bool closed_before_ready = rng.chance(8);
    const size_t ready_at = closed_before_ready ? count + 1
                            : rng.chance(50)    ? 0
                                                : rng.below(count + 1);
    int left_after_kill = -1;
    // A signal sent while the daemon may be ending is answered as the device has seen its end
    // yet or not, a race on both devices: none until a settle has waited for that end.
    bool ending = false;
    // A report may make the daemon stop the services, with killall, as it reads it: a
    // restart-services meanwhile races those killalls on both devices (a service it starts may
    // be ended before it is up). None while a report written since the last settle may be read.
    bool recovering = false;
    for (size_t i = 0; i < count && left_after_kill != 0; ++i) {
        if (i == ready_at) {
            session.push_back({Step::Ready, ""});
            if (settling)
                session.push_back({Step::Settle, ""});
        }
        const bool settled_now = !session.empty() && session.back().step == Step::Settle;
        ending = ending && !settled_now;
        recovering = recovering && !settled_now;
        const bool before = i < ready_at;
        std::string line = command_line(rng, before);
        while ((ending && ends_daemon(line)) ||
               (recovering && is_command(line, protocol::Verb::RestartServices)))
            line = command_line(rng, before);
        if (line.size() > 1 && line.size() < 4096 && rng.chance(10)) {
            const size_t cut = 1 + rng.below(line.size() - 1);
            session.push_back({Step::Piece, line.substr(0, cut)});
            session.push_back({Step::Flush, ""});
            session.push_back({Step::Line, line.substr(cut)});
        } else {
            session.push_back({Step::Line, line});
        }
        if (is_quit(line)) {
            if (rng.chance(50))
                session.push_back({Step::Line, "ping"});
            break;
        }
        if (left_after_kill > 0)
            --left_after_kill;
        ending = ending || ends_daemon(line);
        recovering = recovering || is_command(line, protocol::Verb::Post);
        if (!before && ends_daemon(line))
            left_after_kill = kCommandsAfterKill;
        if (before ? rng.chance(50) : settling)
            session.push_back({before ? Step::Flush : Step::Settle, ""});
        else if (!before && rng.chance(60))
            session.push_back({rng.chance(40) ? Step::Settle : Step::Flush, ""});
    }
    // Ready after the last command (or after a quit that came first), unless stdin is to close
    // before it.
    const bool has_ready = std::any_of(session.begin(), session.end(),
                                       [](const Item &item) { return item.step == Step::Ready; });
    if (!has_ready && !closed_before_ready)
        session.push_back({Step::Ready, ""});
    if (settling && !closed_before_ready && session.back().step != Step::Settle)
        session.push_back({Step::Settle, ""});
    if (rng.chance(15))
        session.push_back({Step::Piece, rng.chance(50) ? "ping" : random_bytes(rng, 3)});
    return session;
}

std::string shown(const std::string &bytes)
{
    constexpr size_t kShownMost = 300;
    const std::string text = protocol::esc_text(bytes.substr(0, kShownMost));
    return "\"" + text + "\"" +
           (bytes.size() > kShownMost ? " (" + std::to_string(bytes.size()) + " bytes)" : "");
}

std::string show(const Session &session)
{
    std::string out;
    std::string gathered;
    bool ready = false;
    const auto write = [&] {
        if (!gathered.empty())
            out += std::string("  write") + (ready ? "" : " before ready") + " " + shown(gathered) +
                   "\n";
        gathered.clear();
    };
    for (const Item &item : session) {
        switch (item.step) {
        case Step::Option:
            out += "  option " + item.text + "\n";
            break;
        case Step::Line:
            gathered += item.text + "\n";
            break;
        case Step::Piece:
            gathered += item.text;
            break;
        case Step::Flush:
            write();
            break;
        case Step::Ready:
            write();
            out += "  wait for ready\n";
            ready = true;
            break;
        case Step::Settle:
            write();
            // Settling waits for the daemon, which starts after ready.
            out += "  wait until settled\n";
            ready = true;
            break;
        }
    }
    write();
    return out + "  close stdin\n";
}

// Whether what happens is decided by the session alone: ready was waited for, the daemon was
// waited for after it, and after every write that made the daemon or services act, before the
// next write or the end. A quit or a daemon-ending signal written before ready is carried out as
// the daemon starts, so how far its start got is a race on both devices.
bool is_settled(const Session &session)
{
    bool ready = false;
    bool owed = true; // a settle is owed before the next write
    bool acting = false;
    std::string piece; // a line's first part, written before the rest
    for (const Item &item : session) {
        switch (item.step) {
        case Step::Option:
            break;
        case Step::Line:
        case Step::Piece:
            if (ready && owed)
                return false;
            if (item.step == Step::Piece) {
                piece += item.text;
                break;
            }
            if (!ready && (is_quit(piece + item.text) || ends_daemon(piece + item.text)))
                return false;
            acting = acting || acts(piece + item.text);
            piece.clear();
            break;
        case Step::Flush:
            owed = owed || acting;
            acting = false;
            break;
        case Step::Ready:
            ready = true;
            owed = true;
            acting = false;
            break;
        case Step::Settle:
            owed = false;
            acting = false;
            break;
        }
    }
    return ready && !owed && !acting;
}

// ---------------------------------------------------------------------------------------------
// Running a session on one device

struct Run {
    std::string name; // "sim", "booted"
    std::vector<Event> events;
    int status = -1;
    pid_t pid = -1;
    std::string problem; // what went wrong on the way: no ready, no settling, no exit
};

// The answers a device owes for the bytes sent: one per complete line, up to quit.
size_t answers_owed(const std::string &sent)
{
    protocol::LineBuffer buffer;
    size_t owed = 0;
    for (const protocol::CommandLine &line :
         protocol::take_command_lines(buffer, sent.data(), sent.size())) {
        ++owed;
        if (!line.too_long && is_quit(line.text))
            break;
    }
    return owed;
}

bool is_answer(const Event &e)
{
    return e.kind == kind::kOk || e.kind == kind::kError;
}

std::string first_word(const std::string &payload)
{
    return payload.substr(0, payload.find(' '));
}

// Every answer owed is out, and the daemon is blocked in a read with every report read (where
// it has an attribute to read), or ended, or the device is tearing down.
bool settled(const std::vector<Event> &events, size_t owed, bool attr_present)
{
    size_t answers = 0;
    size_t posted = 0;
    size_t served = 0;
    bool started = false;
    bool alive = false;
    bool reading = false;
    for (const Event &e : events) {
        if (e.kind == kind::kTeardown)
            return answers >= owed;
        if (is_answer(e)) {
            ++answers;
            const std::string word = first_word(e.payload);
            posted += e.kind == kind::kOk && word.rfind("post", 0) == 0 ? 1 : 0;
        } else if (e.kind == kind::kDaemonStart) {
            started = alive = true;
            reading = false;
        } else if (e.kind == kind::kDaemonExit) {
            alive = false;
        } else if (e.kind == kind::kRead) {
            reading = true;
        } else if (e.kind == kind::kReadServed || e.kind == kind::kReadInterrupted) {
            reading = false;
            const std::vector<std::string> words = e.words();
            const std::string how = words.size() > 1 ? words[1] : "";
            served += how == "data" || how == "error" || how == "empty" ? 1 : 0;
        }
    }
    return answers >= owed && started && (!alive || !attr_present || (reading && served >= posted));
}

bool wait_settled(DeviceClient &device, size_t owed, bool attr_present)
{
    const auto deadline = Clock::now() + kSettleTimeout;
    while (Clock::now() < deadline) {
        const size_t seen = device.mark();
        if (settled(device.events(), owed, attr_present)) {
            // Settled for a while: nothing more came.
            if (!device.wait_for("", nullptr, kQuiet, seen))
                return true;
            continue;
        }
        device.wait_for("", nullptr, Timeout(100), seen);
        if (device.exited())
            return settled(device.events(), owed, attr_present);
    }
    return false;
}

std::vector<std::string> options_of(const Session &session)
{
    std::vector<std::string> options;
    for (const Item &item : session)
        if (item.step == Step::Option)
            options.push_back(item.text);
    return options;
}

// The session's options and the device's own, then the daemon's command.
std::vector<std::string> device_args(const Session &session, const std::vector<std::string> &own,
                                     const std::vector<std::string> &daemon)
{
    std::vector<std::string> args = options_of(session);
    args.insert(args.end(), own.begin(), own.end());
    args.emplace_back("--");
    args.insert(args.end(), daemon.begin(), daemon.end());
    return args;
}

void run_session(const Session &session, const std::string &program,
                 const std::vector<std::string> &own, const std::vector<std::string> &daemon,
                 Run &run)
{
    DeviceClient device(program, device_args(session, own, daemon), Timeout(0));
    const bool attr_present = std::none_of(session.begin(), session.end(), [](const Item &item) {
        return item.step == Step::Option && item.text == "--attr=absent";
    });
    run.pid = device.pid();
    std::string sent;
    std::string gathered;
    const auto write = [&] {
        // After a quit the device takes no more: a refused write is a fault only before it.
        if (!gathered.empty() && !device.send_bytes(gathered) && run.problem.empty() &&
            !device.wait_for(kind::kTeardown, nullptr, kQuiet))
            run.problem = "the device took no more input";
        sent += gathered;
        gathered.clear();
    };
    for (const Item &item : session) {
        if (item.step == Step::Line)
            gathered += item.text + "\n";
        else if (item.step == Step::Piece)
            gathered += item.text;
        else if (item.step != Step::Option)
            write();
        if (item.step == Step::Ready && !device.wait_for(kind::kReady, nullptr, kReadyTimeout))
            run.problem = "no ready";
        if (item.step == Step::Settle && run.problem.empty() &&
            !wait_settled(device, answers_owed(sent), attr_present))
            run.problem =
                "did not settle within " + std::to_string(kSettleTimeout.count() / 1000) + " s";
    }
    write();
    run.status = device.finish(kFinishTimeout);
    if (run.status < 0 && run.problem.empty())
        run.problem = "did not exit within " + std::to_string(kFinishTimeout.count() / 1000) + " s";
    run.events = device.events();
    if (run.problem.empty() &&
        answers_owed(sent) !=
            static_cast<size_t>(std::count_if(run.events.begin(), run.events.end(), is_answer)))
        run.problem = "answers missing: owed " + std::to_string(answers_owed(sent));
    if (!run.problem.empty())
        run.problem += "; its stderr: " + device.device_stderr();
}

// ---------------------------------------------------------------------------------------------
// What the devices did, less what legitimately varies

// Events only the simulated device can emit (no driver sees an open; the namespace's init reaps
// orphans), and the device's own state at a start (its fds differ by design).
const std::set<std::string> kOneDeviceKinds = {kind::kAttrOpen, kind::kAttrRefused, kind::kKmsgOpen,
                                               kind::kKmsgRefused, kind::kReaped};
// What starts something: none of these may follow a teardown.
const std::set<std::string> kStarts = {kind::kReady, kind::kServiceStart, kind::kDaemonStart,
                                       kind::kVoiceStart, kind::kCmdStart};

// Words of an event to drop: pids, the driver's counts the booted device cannot see, argv.
std::string normalised(const Event &e)
{
    std::vector<std::string> words = e.words();
    const auto keep = [&](std::initializer_list<size_t> at) {
        std::string out = e.kind;
        for (const size_t i : at)
            if (i < words.size())
                out += " " + protocol::esc_word(words[i]);
        return out;
    };
    if (e.kind == kind::kReady || e.kind == kind::kDaemonStart || e.kind == kind::kVoiceStart)
        return e.kind;
    if (e.kind == kind::kServiceStart || e.kind == kind::kFds)
        return keep({0});
    if (e.kind == kind::kServiceEnd)
        return keep({0, 2, 3});
    if (e.kind == kind::kCmdStart || e.kind == kind::kCmdEnd || e.kind == kind::kVoiceEnd) {
        std::string out = e.kind;
        for (size_t i = 1; i < words.size(); ++i)
            out += " " + protocol::esc_word(words[i]);
        return out;
    }
    if (e.kind == kind::kRead)
        return keep({0});
    // The count returned and the bytes: the driver sees neither the count nor what the reader
    // took of the report, only its length; what the daemon got is in its traces.
    if (e.kind == kind::kReadServed && words.size() > 1 && words[1] == "data")
        return keep({0, 1, 3});
    return e.kind + (e.payload.empty() ? "" : " " + e.payload);
}

struct Transcript {
    std::vector<std::string> answers;
    std::string teardown;
    int status = -1;
    std::map<std::string, int> happened; // before the teardown, as a multiset
    std::vector<std::string> wrong;      // what one device alone did wrong
};

// Takes one of KEY from a multiset, whose entries are never 0.
void take_one(std::map<std::string, int> &happened, const std::string &key)
{
    if (--happened[key] == 0)
        happened.erase(key);
}

// A killall of a service that an earlier killall signalled, before the service started again,
// finds it while it is still ending or not yet reaped (BusyBox's killall takes a zombie for the
// process of that name) and nothing once it is gone: a race on both devices. Such a repeat's
// result, its exit status and BusyBox's line for none found, is left out of what happened.
void leave_out_repeat_results(const std::vector<Event> &events,
                              std::map<std::string, int> &happened)
{
    std::map<std::string, std::string> target; // by the killall's nspid
    std::set<std::string> repeats;             // nspids of repeats
    std::set<std::string> signalled;           // services a killall found, not started since
    for (const Event &e : events) {
        if (e.kind == kind::kTeardown)
            break;
        const std::vector<std::string> words = e.words();
        if (e.kind == kind::kServiceStart && !words.empty()) {
            signalled.erase(words[0]);
        } else if (e.kind == kind::kCmdStart && words.size() == 3 && words[1] == common::kKillall) {
            target[words[0]] = words[2];
            if (signalled.count(words[2]) != 0)
                repeats.insert(words[0]);
        } else if (e.kind == kind::kCmdEnd && words.size() == 4 && words[1] == common::kKillall) {
            const std::string &name = target[words[0]];
            if (repeats.count(words[0]) == 0) {
                if (words[2] == "exit" && words[3] == "0")
                    signalled.insert(name);
                continue;
            }
            take_one(happened, normalised(e));
            ++happened[e.kind + " " + common::kKillall + ", a repeat"];
            if (words[2] == "exit" && words[3] == "1")
                take_one(happened, std::string(kind::kStderr) + " " +
                                       protocol::esc_text(std::string(common::kKillall) + ": " +
                                                          name + ": no process killed"));
        }
    }
}

Transcript transcript_of(const Run &run)
{
    Transcript t;
    t.status = run.status;
    if (!run.problem.empty())
        t.wrong.push_back(run.problem);
    bool ready = false;
    bool torn_down = false;
    for (const Event &e : run.events) {
        if (is_answer(e)) {
            t.answers.push_back(e.kind + " " + e.text());
            if (!ready)
                t.wrong.push_back("answered before ready: " + e.kind + " " + e.payload);
        } else if (e.kind == kind::kTeardown) {
            t.teardown = e.text();
            torn_down = true;
        } else if (torn_down && kStarts.count(e.kind) != 0) {
            t.wrong.push_back(e.kind + " after the teardown: " + e.payload);
        } else if (!torn_down && e.kind != kind::kExit && kOneDeviceKinds.count(e.kind) == 0) {
            ++t.happened[normalised(e)];
        }
        ready = ready || e.kind == kind::kReady;
    }
    leave_out_repeat_results(run.events, t.happened);
    return t;
}

std::string joined(const std::vector<std::string> &lines, const std::string &indent)
{
    std::string out;
    for (const std::string &line : lines)
        out += indent + line + "\n";
    return out;
}

// Entries of a multiset that one side has more of than the other.
std::vector<std::string> surplus(const std::map<std::string, int> &ours,
                                 const std::map<std::string, int> &theirs)
{
    std::vector<std::string> more;
    for (const auto &[key, n] : ours) {
        const auto other = theirs.find(key);
        const int m = other == theirs.end() ? 0 : other->second;
        if (n > m)
            more.push_back(std::to_string(n - m) + "x " + key);
    }
    return more;
}

// What a device did wrong, less its particulars (counts, payloads), to match a shorter session's:
// "answered before ready", "daemon-start after the teardown", "did not settle within".
std::string category(const std::string &wrong)
{
    return wrong.substr(0, wrong.find_first_of(":;0123456789"));
}

// One way a session failed: a word to match a shorter session against, and what both did.
struct Verdict {
    std::string what;
    std::string detail;
};

// Every way the session failed, each device's own faults first; none when it passed.
std::vector<Verdict> compare(const Session &session, const Run &sim, const Run &booted,
                             const std::vector<std::string> &outlived)
{
    const Transcript a = transcript_of(sim);
    const Transcript b = transcript_of(booted);
    const std::string both = "  sim answers:\n" + joined(a.answers, "    ") +
                             "  booted answers:\n" + joined(b.answers, "    ") +
                             "  teardown: sim \"" + a.teardown + "\", booted \"" + b.teardown +
                             "\"; exit status: sim " + std::to_string(a.status) + ", booted " +
                             std::to_string(b.status) + "\n";
    std::vector<Verdict> verdicts;
    std::set<std::string> named;
    for (const auto &[device, t] : {std::pair{"sim", &a}, std::pair{"booted", &b}}) {
        for (const std::string &wrong : t->wrong) {
            const std::string what = std::string(device) + ": " + category(wrong);
            if (named.insert(what).second)
                verdicts.push_back({what, joined(t->wrong, "  " + std::string(device) + ": ")});
        }
    }
    if (!outlived.empty())
        verdicts.push_back({"outlived", joined(outlived, "  outlived: ")});
    if (a.answers != b.answers)
        verdicts.push_back({"answers differ", ""});
    if (a.teardown != b.teardown || a.status != b.status)
        verdicts.push_back({"teardown or exit status differ", ""});
    if (is_settled(session) && a.happened != b.happened)
        verdicts.push_back({"events differ", "  only on the simulated device:\n" +
                                                 joined(surplus(a.happened, b.happened), "    ") +
                                                 "  only on the booted device:\n" +
                                                 joined(surplus(b.happened, a.happened), "    ")});
    for (Verdict &verdict : verdicts)
        verdict.detail += both;
    return verdicts;
}

const Verdict *find_verdict(const std::vector<Verdict> &verdicts, const std::string &what)
{
    const auto found = std::find_if(verdicts.begin(), verdicts.end(),
                                    [&what](const Verdict &v) { return v.what == what; });
    return found == verdicts.end() ? nullptr : &*found;
}

// ---------------------------------------------------------------------------------------------
// Nothing outlives a device

// This process is the subreaper of both devices: whatever of theirs is left comes to it.
std::vector<pid_t> children_left()
{
    std::vector<pid_t> left;
    DIR *tasks = opendir("/proc/self/task");
    while (tasks != nullptr) {
        const dirent *entry = readdir(tasks);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;
        const std::string pids =
            common::read_file("/proc/self/task/" + std::string(entry->d_name) + "/children")
                .value_or("");
        const char *at = pids.c_str();
        char *end = nullptr;
        for (long pid = 0; (pid = std::strtol(at, &end, 10)) > 0; at = end)
            left.push_back(static_cast<pid_t>(pid));
    }
    if (tasks != nullptr)
        closedir(tasks);
    return left;
}

// The host's run directory a device announced with its own pid (the booted device's is the
// guest's).
std::string host_rundir(const Run &run)
{
    for (const Event &e : run.events) {
        const std::vector<std::string> words = e.words();
        if (e.kind == kind::kReady && words.size() > 1 && words[0] == std::to_string(run.pid))
            return words[1];
    }
    return "";
}

// Called once neither device's client is left: every child is then one of theirs.
std::vector<std::string> outlived(const std::vector<const Run *> &runs)
{
    std::vector<std::string> found;
    const auto deadline = Clock::now() + kGoneWithin;
    std::vector<pid_t> left;
    do {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        left = children_left();
        if (!left.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!left.empty() && Clock::now() < deadline);
    for (const pid_t pid : left) {
        found.push_back(common::comm_of(pid) + " (" + std::to_string(pid) + ")");
        kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    for (const Run *run : runs) {
        struct stat st {};
        const std::string dir = host_rundir(*run);
        if (!dir.empty() && lstat(dir.c_str(), &st) == 0)
            found.push_back(run->name + "'s run directory " + dir);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Both devices, and the shortest failing session

// Both devices' runs of one session, at the same time.
struct Pair {
    Run sim;
    Run booted;
};

// The booted device starts each session from a machine saved once for the session's options at
// the guest's hold, before the services start: a session then costs no boot.
saved_machines::SavedMachines *machines = nullptr;

Pair run_pair(const Session &session)
{
    Pair pair;
    pair.sim.name = "sim";
    pair.booted.name = "booted";
    std::thread booting([&] {
        const saved_machines::Machine &machine = machines->machine_for(options_of(session));
        if (!machine.saved)
            pair.booted.problem = "the machine could not be saved: " + machine.why;
        else
            run_session(session, config.device, saved_machines::started_from(machine, {}),
                        {config.daemon}, pair.booted);
    });
    run_session(session, config.sim, {}, {config.emulator, config.daemon}, pair.sim);
    booting.join();
    return pair;
}

// One session alone: what outlives its devices is its own.
std::vector<Verdict> run_on_both(const Session &session)
{
    const Pair pair = run_pair(session);
    return compare(session, pair.sim, pair.booted, outlived({&pair.sim, &pair.booted}));
}

// Sessions at once, a pool of devices. What outlives the pool is nobody's in particular: then
// each session runs again alone to tell whose it is, and if none leaves it again, the first
// is told what the pool left.
std::vector<std::vector<Verdict>> run_pool(const std::vector<Session> &sessions)
{
    std::vector<Pair> pairs(sessions.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < sessions.size(); ++i)
        workers.emplace_back([&pairs, &sessions, i] { pairs[i] = run_pair(sessions[i]); });
    for (std::thread &worker : workers)
        worker.join();
    std::vector<const Run *> runs;
    for (const Pair &pair : pairs) {
        runs.push_back(&pair.sim);
        runs.push_back(&pair.booted);
    }
    const std::vector<std::string> left = outlived(runs);
    std::vector<std::vector<Verdict>> verdicts;
    bool told = false;
    for (size_t i = 0; i < sessions.size(); ++i) {
        verdicts.push_back(left.empty() ? compare(sessions[i], pairs[i].sim, pairs[i].booted, {})
                                        : run_on_both(sessions[i]));
        told = told || find_verdict(verdicts.back(), "outlived") != nullptr;
    }
    if (!left.empty() && !told)
        verdicts.front().push_back({"outlived", joined(left, "  outlived the pool: ")});
    return verdicts;
}

// Either device exits 77 where this machine cannot run it: the test is then skipped.
bool skip_reason(std::string &why)
{
    for (const auto &[program, args] :
         {std::pair{config.sim, std::vector<std::string>{"--", config.emulator, config.daemon}},
          std::pair{config.device, std::vector<std::string>{"--", config.daemon}}}) {
        DeviceClient device(program, args, kReadyTimeout);
        if (device.skipped()) {
            why = device.skip_reason();
            return true;
        }
    }
    return false;
}

// A line every kProgressEvery while the sessions run, so that a long run is seen to go on.
class Progress {
  public:
    explicit Progress(uint64_t sessions) : sessions_(sessions), ticker_([this] { tick(); }) {}
    ~Progress()
    {
        {
            const std::lock_guard<std::mutex> held(lock_);
            ended_ = true;
        }
        woken_.notify_one();
        ticker_.join();
    }
    void ran(uint64_t sessions, uint64_t failed)
    {
        const std::lock_guard<std::mutex> held(lock_);
        ran_ += sessions;
        failed_ += failed;
    }

  private:
    void tick()
    {
        std::unique_lock<std::mutex> held(lock_);
        while (!woken_.wait_for(held, kProgressEvery, [this] { return ended_; })) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
            (void)std::printf(
                "random sessions: %llu of %llu run, %llu failed, %lld s\n",
                static_cast<unsigned long long>(ran_), static_cast<unsigned long long>(sessions_),
                static_cast<unsigned long long>(failed_), static_cast<long long>(seconds));
            (void)std::fflush(stdout);
        }
    }

    const uint64_t sessions_;
    const Clock::time_point started_ = Clock::now();
    std::mutex lock_;
    std::condition_variable woken_;
    bool ended_ = false;
    uint64_t ran_ = 0;
    uint64_t failed_ = 0;
    std::thread ticker_; // last: it starts once the rest is made
};

// Runs candidates until the time shared by every shrink of the run is used up.
class Shrinker {
  public:
    Shrinker(std::string what, Clock::time_point deadline)
        : what_(std::move(what)), deadline_(deadline)
    {
    }
    bool out_of_time() const
    {
        return Clock::now() >= deadline_;
    }
    bool still_fails(const Session &candidate)
    {
        if (candidate.empty() || out_of_time())
            return false;
        ++runs_;
        return find_verdict(run_on_both(candidate), what_) != nullptr;
    }
    int runs() const
    {
        return runs_;
    }

  private:
    std::string what_;
    Clock::time_point deadline_;
    int runs_ = 0;
};

// ddmin over the session's items: drop ever smaller chunks while it still fails the same way.
Session drop_items(Session session, Shrinker &shrinker)
{
    size_t parts = 2;
    while (session.size() >= 2 && !shrinker.out_of_time()) {
        const size_t chunk = (session.size() + parts - 1) / parts;
        bool dropped = false;
        for (size_t start = 0; start < session.size() && !dropped; start += chunk) {
            Session candidate(session.begin(), session.begin() + static_cast<long>(start));
            candidate.insert(candidate.end(),
                             session.begin() +
                                 static_cast<long>(std::min(start + chunk, session.size())),
                             session.end());
            if (shrinker.still_fails(candidate)) {
                session = candidate;
                parts = std::max<size_t>(parts - 1, 2);
                dropped = true;
            }
        }
        if (!dropped) {
            if (parts >= session.size())
                break;
            parts = std::min(parts * 2, session.size());
        }
    }
    return session;
}

// Then each post's bytes: halves, while it still fails.
Session shorten_posts(Session session, Shrinker &shrinker)
{
    for (Item &item : session) {
        std::string bytes;
        std::string why;
        while (item.step == Step::Line && item.text.rfind("post ", 0) == 0 &&
               protocol::unescape(item.text.substr(5), bytes, why) && bytes.size() > 1 &&
               !shrinker.out_of_time()) {
            const Item saved = item;
            item.text = "post " + protocol::esc_text(bytes.substr(0, bytes.size() / 2));
            if (!shrinker.still_fails(session)) {
                item = saved;
                break;
            }
        }
    }
    return session;
}

// The seed, the session and how it failed; then the shortest session that fails the same way.
void report(uint64_t seed, const Session &session, const Verdict &verdict,
            Clock::time_point shrink_deadline)
{
    std::string text = "seed " + std::to_string(seed) + ": " + verdict.what + "\nsession:\n" +
                       show(session) + verdict.detail;
    Shrinker shrinker(verdict.what, shrink_deadline);
    Session shortest = drop_items(session, shrinker);
    shortest = shorten_posts(shortest, shrinker);
    if (shrinker.runs() == 0) {
        text += "not cut down: the run's time for that is used up\n";
    } else if (!(shortest == session)) {
        // Run once more for its own detail: the last candidate run may have passed.
        const std::vector<Verdict> again = run_on_both(shortest);
        const Verdict *same = find_verdict(again, verdict.what);
        text += "shortest session that still fails (" + std::to_string(shrinker.runs()) + " runs" +
                (shrinker.out_of_time() ? ", out of time" : "") + "):\n" + show(shortest) +
                (same != nullptr ? same->detail : "  (it passed this time)\n");
    }
    ADD_FAILURE() << text;
}

TEST(RandomSessions, SameOnBothDevices)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string why;
    if (skip_reason(why))
        GTEST_SKIP() << why;
    const auto started = Clock::now();
    // The time for cutting sessions down is shared, from the first failure on.
    std::optional<Clock::time_point> shrink_deadline;
    uint64_t settled_count = 0;
    uint64_t failed = 0;
    std::map<std::string, std::vector<uint64_t>> seeds_by_what;
    const uint64_t end = config.seed + config.sessions;
    Progress progress(config.sessions);
    for (uint64_t first = config.seed; first < end; first += config.jobs) {
        std::vector<Session> sessions;
        for (uint64_t seed = first; seed < std::min(first + config.jobs, end); ++seed)
            sessions.push_back(generate(seed));
        const std::vector<std::vector<Verdict>> pool = run_pool(sessions);
        for (size_t i = 0; i < sessions.size(); ++i) {
            const uint64_t seed = first + i;
            settled_count += is_settled(sessions[i]) ? 1 : 0;
            failed += pool[i].empty() ? 0 : 1;
            progress.ran(1, pool[i].empty() ? 0 : 1);
            for (const Verdict &verdict : pool[i]) {
                std::vector<uint64_t> &seeds = seeds_by_what[verdict.what];
                seeds.push_back(seed);
                // Each way of failing is shown and cut down once; the summary names the rest.
                if (!shrink_deadline)
                    shrink_deadline = Clock::now() + std::chrono::seconds(config.shrink_seconds);
                if (seeds.size() == 1)
                    report(seed, sessions[i], verdict, *shrink_deadline);
            }
        }
    }
    std::string summary;
    for (const auto &[what, seeds] : seeds_by_what) {
        summary += "\n  " + std::to_string(seeds.size()) + "x " + what + ": seeds";
        for (const uint64_t seed : seeds)
            summary += " " + std::to_string(seed);
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::printf("random sessions: seeds %llu to %llu: %llu sessions (%llu settled), %llu failed, "
                "%lld s%s\n",
                static_cast<unsigned long long>(config.seed),
                static_cast<unsigned long long>(config.seed + config.sessions - 1),
                static_cast<unsigned long long>(config.sessions),
                static_cast<unsigned long long>(settled_count),
                static_cast<unsigned long long>(failed), static_cast<long long>(seconds),
                summary.c_str());
}

bool take_number(const std::string &arg, const char *name, uint64_t &value)
{
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    value = std::strtoull(arg.c_str() + prefix.size(), nullptr, 10);
    return true;
}

} // namespace

} // namespace rig::tests

// A write to a device that has ended fails with EPIPE rather than ending the test; a handler,
// not SIG_IGN, so that the devices started from here get the default again when they exec.
void on_sigpipe(int /*unused*/) {}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    struct sigaction pipe_action {};
    pipe_action.sa_handler = on_sigpipe;
    sigaction(SIGPIPE, &pipe_action, nullptr);
    using rig::tests::config;
    std::vector<std::string> operands;
    uint64_t shrink = static_cast<uint64_t>(config.shrink_seconds);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!rig::tests::take_number(arg, "--seed", config.seed) &&
            !rig::tests::take_number(arg, "--sessions", config.sessions) &&
            !rig::tests::take_number(arg, "--jobs", config.jobs) &&
            !rig::tests::take_number(arg, "--shrink-seconds", shrink))
            operands.push_back(arg);
    }
    config.shrink_seconds = static_cast<int>(shrink);
    if (operands.size() != 4 || config.jobs == 0) {
        (void)std::fprintf(stderr,
                           "usage: random_sessions_test [gtest options] [--seed=N] "
                           "[--sessions=N] [--jobs=N] [--shrink-seconds=N] SIM EMULATOR DEVICE "
                           "DAEMON\n");
        return 2;
    }
    config.sim = operands[0];
    config.emulator = operands[1];
    config.device = operands[2];
    config.daemon = operands[3];
    rig::tests::machines = new saved_machines::SavedMachines(
        config.device, {config.daemon}, "random-sessions", rig::tests::kReadyTimeout);
    testing::AddGlobalTestEnvironment(rig::tests::machines);
    return skip_status::run_all_tests();
}
