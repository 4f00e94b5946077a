// SPDX-License-Identifier: BSD-3-Clause
// The books of one simulated device: every event is counted as it arrives, so a long run needs no
// second pass over the stream.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"

namespace bench {

// What the event stream said so far.
struct Tally {
    size_t oks = 0;
    size_t errors = 0;
    bool last_reply_ok = false;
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
    int buffer_continuations = -1;      // lines of a multi-line read buffer still open, or -1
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
    pid_t daemon_pid = -1;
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

// Counts one event of the simulated device.
void count_event(Tally &t, const rig::client::Event &ev);

} // namespace bench
