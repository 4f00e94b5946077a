// SPDX-License-Identifier: BSD-3-Clause
#include "subjects.h"

#include "common/files.h"
#include "common/names.h"
#include "common/process.h"
#include "common/services.h"
#include "device/guest/sources.h"
#include "standins/datagram.h"
#include "standins/supervisor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace device_bench {

namespace {

// Compared with the whole of /proc's comm, which the kernel cuts to 15 characters; this name has
// 14 and fits.
constexpr const char *kDaemonComm = "modem-watchdog";
constexpr const char *kAgentComm = "agent";
// The daemon's PATH in the init file, which decides which killall a recovery runs.
constexpr const char *kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// Counts of 100 ms sleeps: 600 give about 60 s for the boot and 50 about 5 s for the agent, plus
// the time the /proc scans take.
constexpr int kBootWaitTenths = 600;
constexpr int kAgentEndTenths = 50;

bool fail(const std::string &what)
{
    std::fprintf(stderr, "device-bench: %s\n", what.c_str());
    return false;
}

// A number of /proc's that may pass the protocol's nine digits (a CPU time in ns).
bool proc_number(const std::string &text, int64_t &value)
{
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

pid_t parse_pid(const std::string &text)
{
    return rig::common::decimal_number(text);
}

// The first line of a small file; empty once a /proc file's process has gone.
std::string first_line(const std::string &path)
{
    const std::optional<std::string> text = rig::common::read_file(path);
    return text ? text->substr(0, text->find('\n')) : "";
}

// Every process's pid.
std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return pids;
    while (const dirent *entry = readdir(dir)) {
        const pid_t pid = parse_pid(entry->d_name);
        if (pid > 0)
            pids.push_back(pid);
    }
    closedir(dir);
    return pids;
}

// Every pid whose comm is comm.
std::vector<pid_t> pids_named(const std::string &comm)
{
    std::vector<pid_t> pids;
    const std::vector<pid_t> all = all_pids();
    std::copy_if(all.begin(), all.end(), std::back_inserter(pids),
                 [&](pid_t pid) { return rig::common::comm_of(pid) == comm; });
    return pids;
}

// Splits what follows the name, so the first entry is the state, field 3 of the line, and field N
// sits at index N - 3: the process group, field 5, is at index 2.
std::vector<std::string> stat_fields(pid_t pid)
{
    const std::string line = first_line("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself hold spaces or parentheses, so the cut is at the last ')'. For a process
    // that has gone the line is empty, npos + 1 wraps to 0 and no fields result.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// A task's time on the CPU: the first field of its schedstat. A task ended since the listing has
// no line and adds nothing.
bool schedstat_ns(const std::string &path, int64_t &ns)
{
    const std::string line = first_line(path);
    ns = 0;
    return line.empty() || proc_number(line.substr(0, line.find(' ')), ns);
}

// A subject started here leads its own process group, so a signal reaches its reader too.
bool signal_subject(const Subject &subject, int sig)
{
    const std::vector<std::string> fields = stat_fields(subject.pid);
    // A negative pid makes kill signal the whole group. That is done only when the subject leads
    // its group; otherwise the signal goes to the one process, not to a group it merely belongs
    // to.
    const bool leader = fields.size() > 2 && parse_pid(fields[2]) == subject.pid;
    if (kill(leader ? -subject.pid : subject.pid, sig) == 0)
        return true;
    return fail(subject.name + ": kill: " + std::strerror(errno));
}

// The bench reaps nothing (it ignores SIGCHLD), but what it starts must see its children end:
// spawn gives the child default signals.
rig::common::SpawnSteps child_steps()
{
    static const std::vector<std::string> kEnv = {kPath};
    rig::common::SpawnSteps steps;
    steps.env = &kEnv;
    steps.prepare = [] {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        const int console = open("/dev/console", O_WRONLY);
        return dup2(null, STDIN_FILENO) >= 0 && dup2(console, STDOUT_FILENO) >= 0 &&
               dup2(console, STDERR_FILENO) >= 0;
    };
    return steps;
}

pid_t spawn(const std::vector<std::string> &argv)
{
    rig::common::SpawnSteps steps = child_steps();
    steps.exec_failed = [&argv](int err) {
        std::fprintf(stderr, "device-bench: exec %s: %s\n", argv[0].c_str(), std::strerror(err));
    };
    const pid_t pid = rig::common::spawn(argv[0], argv, steps);
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    return pid;
}

} // namespace

// Polls until exactly one process has the daemon's name and the driver's waiting file reads 1. It
// has to run before other subjects start, since a second process of that name would keep it from
// ever matching.
pid_t wait_for_daemon()
{
    const std::string waiting = std::string(rig::device::kDriverDir) + "/waiting";
    for (int tenths = 0; tenths < kBootWaitTenths; ++tenths) {
        const std::vector<pid_t> pids = pids_named(kDaemonComm);
        if (pids.size() == 1 && first_line(waiting) == "1")
            return pids[0];
        usleep(100000);
    }
    fail("the daemon did not come to wait in its read");
    return -1;
}

// The signal is sent once, then /proc is polled until the name is gone. A process that has ended
// but is not yet reaped still has its name there and counts as running.
bool stop_agent()
{
    for (const pid_t pid : pids_named(kAgentComm))
        kill(pid, SIGTERM);
    for (int tenths = 0; tenths < kAgentEndTenths; ++tenths) {
        if (pids_named(kAgentComm).empty())
            return true;
        usleep(100000);
    }
    return fail("the guest agent did not end");
}

bool start_subject(Feed &feed, Subject &subject)
{
    subject.pid = spawn(subject.argv);
    return subject.pid > 0 && wait_driver(feed, "read ");
}

// Expects the subject to be waiting in its read, as the driver's "interrupted " line is the sign
// that it stopped. Waiting for it also discards older "read " lines, so the next resume can't be
// satisfied by one of them.
bool pause_subject(Feed &feed, const Subject &subject)
{
    return signal_subject(subject, SIGSTOP) && wait_driver(feed, "interrupted ");
}

bool resume_subject(Feed &feed, const Subject &subject)
{
    return signal_subject(subject, SIGCONT) && wait_driver(feed, "read ");
}

int64_t cpu_ns(const Subject &subject)
{
    // cutime and cstime are fields 16 and 17, the 14th and 15th after the name.
    const std::vector<std::string> fields = stat_fields(subject.pid);
    int64_t cutime = 0;
    int64_t cstime = 0;
    if (fields.size() < 15 || !proc_number(fields[13], cutime) ||
        !proc_number(fields[14], cstime)) {
        fail(subject.name + ": no /proc stat");
        return -1;
    }
    const int64_t tick_ns = 1000000000LL / sysconf(_SC_CLK_TCK);
    int64_t ns = (cutime + cstime) * tick_ns;
    // Its own threads to the nanosecond: the first field of each one's schedstat.
    const std::string tasks = "/proc/" + std::to_string(subject.pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        fail(subject.name + ": no " + tasks);
        return -1;
    }
    while (dirent *entry = readdir(dir)) {
        int64_t task_ns = 0;
        if (entry->d_name[0] == '.')
            continue;
        if (!schedstat_ns(tasks + "/" + entry->d_name + "/schedstat", task_ns)) {
            fail(subject.name + ": bad schedstat of task " + entry->d_name);
            ns = -1;
            break;
        }
        ns += task_ns;
    }
    closedir(dir);
    return ns;
}

// Membership goes by process group: a subject that leads none yields just its own pid, and a child
// that has moved to another group is left out.
std::vector<pid_t> subject_processes(const Subject &subject)
{
    std::vector<pid_t> pids;
    const std::vector<pid_t> all = all_pids();
    std::copy_if(all.begin(), all.end(), std::back_inserter(pids), [&](pid_t pid) {
        const std::vector<std::string> fields = stat_fields(pid);
        return pid == subject.pid || (fields.size() > 2 && parse_pid(fields[2]) == subject.pid);
    });
    return pids;
}

bool start_services(Feed &feed)
{
    std::vector<std::string> names;
    for (const char *service : rig::common::kServiceNames) {
        if (rig::standins::spawn_service(rig::standins::kDeviceServiceDir, service, child_steps(),
                                         [](const std::string &why) { fail(why); }) < 0)
            return false;
        names.emplace_back(service);
    }
    return wait_services_up(feed, names);
}

} // namespace device_bench
