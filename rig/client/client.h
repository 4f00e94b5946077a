// SPDX-License-Identifier: BSD-3-Clause
// Drives a device (modem-sim or modem-device) for the tests and the benchmarks: commands in,
// timestamped events out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace rig::client {

struct Event {
    size_t index = 0; // position in the stream, from 0
    int64_t usec = 0; // microseconds since the simulator started
    std::string kind;
    std::string payload; // still escaped; see words() and text()
    std::string line;    // the raw line

    // Payload split into decoded fields (for events made of words).
    std::vector<std::string> words() const;
    // Payload decoded as one text (for stderr, kmsg and other free-text events).
    std::string text() const;
};

using Timeout = std::chrono::milliseconds;
using EventPredicate = std::function<bool(const Event &)>;

struct CommandResult {
    bool ok = false;
    std::string message; // ok payload or error text; "timeout" when unanswered
};

class DeviceClient {
  public:
    // Starts device_path with args (options, "--", the daemon command) and waits for "ready",
    // or for the device to exit (then skipped() or failed()).
    DeviceClient(const std::string &device_path, const std::vector<std::string> &args,
                 Timeout startup = Timeout(10000));
    ~DeviceClient(); // quits, waits, kills if it must
    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;

    bool ready() const;
    bool skipped() const;            // exited kCannotRun: the machine cannot run it
    std::string skip_reason() const; // its one "cannot run" line
    bool exited() const;
    int exit_status() const;           // -1 while running; 128+sig when killed
    std::string device_stderr() const; // what the device program itself wrote on stderr
    pid_t pid() const
    {
        return pid_;
    }

    // Sends one command line (no newline); false if the device is gone.
    bool send(const std::string &line);
    // Writes bytes as they are, in one write where the pipe takes them: lines split or joined
    // anywhere; false if the device is gone.
    bool send_bytes(const std::string &bytes);
    // Sends a command and waits for its "ok" or "error".
    CommandResult command(const std::string &line, Timeout timeout = Timeout(5000));
    CommandResult post(const std::string &bytes); // escapes the bytes for "post"

    // First event of that kind (any kind if empty) at index >= from that satisfies pred.
    std::optional<Event> wait_for(const std::string &kind, const EventPredicate &pred = nullptr,
                                  Timeout timeout = Timeout(5000), size_t from = 0);
    // Index the next event will have (to wait only for what comes after now).
    size_t mark() const;
    std::vector<Event> events() const;
    std::vector<Event> events_of(const std::string &kind) const;

    // Closes stdin (the device then tears down) and waits for its exit.
    int finish(Timeout timeout = Timeout(10000));

  private:
    void reader();
    bool read_events(std::string &partial);
    bool read_stderr();
    void wait_exit_locked(std::unique_lock<std::mutex> &lock, Timeout timeout);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::string stderr_;
    bool eof_ = false;
    int status_ = -1;
    std::thread reader_;
};

} // namespace rig::client
