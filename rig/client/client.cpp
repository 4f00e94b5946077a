// SPDX-License-Identifier: BSD-3-Clause
#include "client.h"

#include "common/process.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/exit_status.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rig::client {

using namespace protocol;

// Runs a device as a child process and turns its standard output into a growing list of events
// that callers search or wait on. The constructor forks the child and starts one reader thread,
// which appends events and standard error text, then records the exit status. Events, stderr_,
// eof_ and status_ are shared under mu_, and cv_ wakes waiters when events arrive or the device
// ends. Commands go down the stdin pipe; their replies come back as ordinary events, so command()
// is a send followed by a wait.
std::vector<std::string> Event::words() const
{
    return split_words(payload);
}

std::string Event::text() const
{
    std::string out;
    std::string err;
    return unescape(payload, out, err) ? out : payload;
}

namespace {

// Splits "120 ok post" into usec 120, kind "ok" and payload "post". The payload may be absent and
// may itself hold spaces.
bool parse_event(const std::string &line, Event &ev)
{
    size_t sp1 = line.find(' ');
    if (sp1 == std::string::npos)
        return false;
    char *end = nullptr;
    ev.usec = std::strtoll(line.c_str(), &end, 10);
    // The number must run right up to the first space, so "12x ok" is rejected.
    if (end != line.c_str() + sp1)
        return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    ev.kind = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    ev.payload = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    ev.line = line;
    return true;
}

} // namespace

DeviceClient::DeviceClient(const std::string &device_path, const std::vector<std::string> &args,
                           Timeout startup)
{
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
        stderr_ = std::string("client: pipe: ") + std::strerror(errno);
        eof_ = true;
        return;
    }
    const std::string exec_failed = "client: exec " + device_path + " failed\n";
    std::vector<std::string> words{device_path};
    words.insert(words.end(), args.begin(), args.end());
    common::SpawnSteps steps;
    steps.prepare = [&] {
        return dup2(in[0], 0) >= 0 && dup2(out[1], 1) >= 0 && dup2(err[1], 2) >= 0;
    };
    steps.exec_failed = [&exec_failed](int) {
        const ssize_t ignored = write(2, exec_failed.data(), exec_failed.size());
        (void)ignored;
    };
    pid_ = common::spawn(device_path, words, steps);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (pid_ < 0) {
        stderr_ = std::string("client: fork: ") + std::strerror(errno);
        eof_ = true;
        return;
    }
    reader_ = std::thread(&DeviceClient::reader, this);
    wait_for(protocol::kind::kReady, nullptr, startup);
}

DeviceClient::~DeviceClient()
{
    if (pid_ > 0) {
        std::unique_lock<std::mutex> lock(mu_);
        if (in_fd_ >= 0) {
            // End of file on stdin asks the device to quit; SIGKILL follows only if it has not
            // ended within ten seconds.
            close(in_fd_);
            in_fd_ = -1;
        }
        wait_exit_locked(lock, Timeout(10000));
        if (!eof_) {
            kill(pid_, SIGKILL);
            cv_.wait(lock, [this] { return eof_; });
        }
    }
    if (reader_.joinable())
        reader_.join();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

// Appends one chunk of the event stream; false at its end.
bool DeviceClient::read_events(std::string &partial)
{
    char buf[65536];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0)
        return false;
    partial.append(buf, static_cast<size_t>(n));
    // A read can end mid-line, so the unfinished tail stays in partial for the next call. A tail
    // with no newline at the end of the stream makes no event.
    size_t nl = 0;
    std::lock_guard<std::mutex> lock(mu_);
    while ((nl = partial.find('\n')) != std::string::npos) {
        Event ev;
        if (parse_event(partial.substr(0, nl), ev)) {
            // Set after parsing succeeds, so rejected lines leave no gaps and index equals the
            // position in events_.
            ev.index = events_.size();
            events_.push_back(std::move(ev));
        }
        partial.erase(0, nl + 1);
    }
    cv_.notify_all();
    return true;
}

// Appends one chunk of the device's standard error; false at its end.
bool DeviceClient::read_stderr()
{
    char buf[65536];
    const ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n <= 0)
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    stderr_.append(buf, static_cast<size_t>(n));
    return true;
}

void DeviceClient::reader()
{
    std::string out_partial;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        // poll ignores a negative descriptor, so a finished stream no longer wakes the loop while
        // the other is still read.
        pollfd pfds[2] = {{out_open ? out_fd_ : -1, POLLIN, 0},
                          {err_open ? err_fd_ : -1, POLLIN, 0}};
        if (poll(pfds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pfds[0].revents != 0)
            out_open = read_events(out_partial);
        if (pfds[1].revents != 0)
            err_open = read_stderr();
    }
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Stored under the same lock as eof_, so whoever sees eof_ also sees the final status. Death
    // by SIGKILL (9) gives 137.
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    eof_ = true;
    cv_.notify_all();
}

void DeviceClient::wait_exit_locked(std::unique_lock<std::mutex> &lock, Timeout timeout)
{
    cv_.wait_for(lock, timeout, [this] { return eof_; });
}

bool DeviceClient::ready() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return std::any_of(events_.begin(), events_.end(),
                       [](const Event &ev) { return ev.kind == protocol::kind::kReady; });
}

bool DeviceClient::skipped() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return eof_ && status_ == kCannotRun;
}

std::string DeviceClient::skip_reason() const
{
    std::lock_guard<std::mutex> lock(mu_);
    // A device that cannot run says why in its one stderr line, whatever it says.
    const size_t nl = stderr_.find('\n');
    return nl == std::string::npos ? stderr_ : stderr_.substr(0, nl);
}

bool DeviceClient::exited() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return eof_;
}

int DeviceClient::exit_status() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
}

std::string DeviceClient::device_stderr() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return stderr_;
}

bool DeviceClient::send(const std::string &line)
{
    return send_bytes(line + "\n");
}

bool DeviceClient::send_bytes(const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (in_fd_ < 0 || eof_)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(in_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

CommandResult DeviceClient::command(const std::string &line, Timeout timeout)
{
    size_t from = mark();
    if (!send(line))
        return {false, "simulator not running"};
    std::string word = line.substr(0, line.find(' '));
    auto reply = wait_for(
        "",
        [&word](const Event &ev) {
            return ev.kind == protocol::kind::kError ||
                   (ev.kind == protocol::kind::kOk &&
                    ev.payload.substr(0, ev.payload.find(' ')) == word);
        },
        timeout, from);
    if (!reply)
        return {false, "timeout"};
    return {reply->kind == protocol::kind::kOk, reply->text()};
}

CommandResult DeviceClient::post(const std::string &bytes)
{
    return command("post " + esc_text(bytes));
}

// pred runs with mu_ held, so it must not call client methods that take the lock. The returned
// event is a copy, unaffected by later appends.
std::optional<Event> DeviceClient::wait_for(const std::string &kind, const EventPredicate &pred,
                                            Timeout timeout, size_t from)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mu_);
    size_t next = from;
    for (;;) {
        for (; next < events_.size(); ++next) {
            const Event &ev = events_[next];
            if ((kind.empty() || ev.kind == kind) && (!pred || pred(ev)))
                return ev;
        }
        // Checked after the scan, so events stored before the device ended are still found.
        if (eof_)
            return std::nullopt;
        // If events arrived just as the deadline passed, they get one more scan before giving up.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && next == events_.size())
            return std::nullopt;
    }
}

size_t DeviceClient::mark() const
{
    // Events are only ever appended, so the index stays valid.
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
}

std::vector<Event> DeviceClient::events() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

std::vector<Event> DeviceClient::events_of(const std::string &kind) const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Event> out;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
                 [&kind](const Event &ev) { return ev.kind == kind; });
    return out;
}

int DeviceClient::finish(Timeout timeout)
{
    std::unique_lock<std::mutex> lock(mu_);
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
    wait_exit_locked(lock, timeout);
    // Still -1 if the device outlives the timeout; finish() can then be called again to wait
    // longer.
    return eof_ ? status_ : -1;
}

} // namespace rig::client
