// SPDX-License-Identifier: BSD-3-Clause
// Drives a watchdog (the daemon or the shell peer) on the simulated device and keeps the books:
// every event is counted as it arrives, so a long run needs no second pass over the stream.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "daemon_output.h"

namespace bench {

// What the event stream said so far.
struct Tally {
    size_t oks = 0;
    size_t errors = 0;
    size_t reads = 0;
    size_t served_data = 0;
    size_t served_error = 0;
    size_t served_empty = 0;
    size_t read_interrupted = 0; // a blocked read ended by a signal or a tracer attaching
    size_t kmsg_records = 0;
    size_t kmsg_refused = 0;
    size_t kmsg_malformed = 0;
    std::map<long, size_t> kmsg_by_restart;

    size_t stderr_lines = 0;
    size_t stderr_bad = 0;
    std::vector<std::string> bad_lines; // the first few
    size_t now_to_read = 0;
    size_t got_buffer = 0;
    std::map<long, size_t> resart_by_value;
    size_t stops = 0;
    size_t no_process_killed = 0;
    size_t killall_not_found = 0;

    size_t service_ends = 0;
    size_t voice_starts = 0;
    size_t voice_init_ends = 0;
    size_t notes = 0;
    bool daemon_exited = false;

    // The restart in progress: from the read that served a report other than 0.
    bool restart_open = false;
    int64_t restart_served_usec = 0;
    size_t restart_services_ended = 0;
    size_t restart_voice_started = 0;
    bool restart_killall_started = false;
    size_t restarts_done = 0;
    size_t restarts_complete = 0;      // ended the three stand-ins and restarted the voice server
    std::vector<double> to_service_ms; // read-served to first service-end
    std::vector<double> to_voice_ms;   // read-served to voice-start
    std::vector<double> to_killall_ms; // read-served to the first killall stand-in running

    size_t reports_handled() const; // "resart:" traces: one per report, whatever it held
};

// One simulated device running one watchdog command.
class Session {
  public:
    Session(const std::string &sim_path, std::vector<std::string> options,
            const std::vector<std::string> &command);

    bool skipped() const
    {
        return client_->skipped();
    }
    std::string skip_reason() const
    {
        return client_->skip_reason();
    }
    // Ready, the daemon started and blocked in its first read; else why not.
    bool started(std::string &why);
    pid_t daemon_pid() const
    {
        return daemon_pid_;
    }
    pid_t sim_pid() const
    {
        return client_->pid();
    }
    modem_sim::SimClient &client()
    {
        return *client_;
    }
    const Tally &tally() const
    {
        return tally_;
    }

    // Feeds each new event to the tally until done() holds; false on timeout or a gone simulator.
    bool pump_until(const std::function<bool()> &done, int timeout_ms = 20000);
    // Sends a command and waits for its reply through the tally; false unless "ok".
    bool command(const std::string &line);
    // Queues n copies of one command, pipelined within the simulator's input pipe.
    bool send_many(const std::string &line, size_t n);
    // Posts n "0\n" reports and waits until the watchdog has handled every one.
    bool zeros(size_t n);
    // One restart report ("1\n"), waiting until the recovery finished; services: how many
    // stand-ins are running to be ended, refreshed first when restart_services.
    bool restart(bool restart_services, size_t services = daemon_output::killed_service_count);

  private:
    void observe(const modem_sim::Event &ev);
    void observe_stderr(const std::string &line);

    std::unique_ptr<modem_sim::SimClient> client_;
    Tally tally_;
    size_t next_ = 0;
    size_t sent_commands_ = 0;
    bool last_reply_ok_ = false;
    pid_t daemon_pid_ = -1;
    int buffer_continuations_ = -1; // lines of a multi-line read buffer still open, or -1
};

// /proc readings of a host pid.
struct ProcCpu {
    double self_s = 0;     // utime+stime
    double children_s = 0; // cutime+cstime of reaped children
};
bool read_cpu(pid_t pid, ProcCpu &cpu);
long status_kib(pid_t pid, const char *field_name); // "VmHWM", "VmRSS"; -1 when unreadable
long status_value(pid_t pid, const char *name);     // "Threads"
long fd_count(pid_t pid);
long context_switches(pid_t pid); // voluntary+nonvoluntary of every task
// The path of one file of each of the process's tasks, /proc/<pid>/task/<tid>/<name>; none when
// the process is gone.
std::vector<std::string> task_files(pid_t pid, const char *name);

// Soak plans: a clean run, one with faults mixed in, and one without killall.
struct SoakPlan {
    size_t zeros = 0;
    size_t restarts = 0;
    size_t fault_cycles = 0; // each: a read error, an empty read, a refused kmsg, a failing command
    size_t zeros_per_cycle = 0;   // "0" reports between faults
    bool without_killall = false; // the simulator has no killall: every command fails
    // VmRSS growth allowed: an emulator's own translation cache grows as new paths run.
    long rss_slack_kib = 0;
};

struct SoakResult {
    bool ran = false;
    bool skipped = false;
    std::string skip_reason;
    std::vector<std::string> failures; // empty when nothing was lost
    size_t reports = 0;
    long fds_start = -1, fds_end = -1, rss_start = -1, rss_end = -1;
};

SoakResult soak(const std::string &sim_path, const std::vector<std::string> &command,
                const SoakPlan &plan);

// What a session was sent, to check its books against.
struct Expect {
    size_t zeros = 0;            // "0\n" reports, those read while kmsg refused included
    size_t restarts = 0;         // "1\n" reports
    size_t failing_restarts = 0; // of those, with no stand-in running to end
    size_t read_errors = 0;
    size_t empty_reads = 0;
    size_t refused = 0;     // reports read while opening kmsg failed
    size_t interrupted = 0; // reads answered EINTR, which the watchdog logs as failed reads
    bool without_killall = false;
};

// Appends each way the session falls short of what was sent to failures.
void check_books(const Tally &t, const Expect &e, std::vector<std::string> &failures);

} // namespace bench
