// SPDX-License-Identifier: BSD-3-Clause
#include "session.h"

#include "protocol/command.h"

#include <algorithm>

namespace bench {

namespace {

// Commands in flight, kept well inside the simulator's 64 KiB input pipe: a send that blocks
// while holding the client's lock would stall the event reader and the simulator with it.
constexpr size_t kWindowCommands = 2048;
constexpr size_t kChunkCommands = 256;

} // namespace

Session::Session(const std::string &sim_path, std::vector<std::string> options,
                 const std::vector<std::string> &command)
{
    options.emplace_back("--");
    options.insert(options.end(), command.begin(), command.end());
    client_ = std::make_unique<rig::client::DeviceClient>(sim_path, options);
}

bool Session::started(std::string &why)
{
    if (client_->skipped()) {
        why = client_->skip_reason();
        return false;
    }
    if (!client_->ready()) {
        why = "simulator not ready: " + client_->device_stderr();
        return false;
    }
    if (!pump_until([this] { return tally_.daemon_pid > 0 && tally_.reads > 0; })) {
        why = "the watchdog never read the state attribute";
        return false;
    }
    return true;
}

bool Session::pump_until(const std::function<bool()> &done, int timeout_ms)
{
    if (done())
        return true;
    const auto found = client_->wait_for(
        "",
        [&](const rig::client::Event &ev) {
            count_event(tally_, ev);
            next_ = ev.index + 1;
            return done();
        },
        rig::client::Timeout(timeout_ms), next_);
    return found.has_value();
}

bool Session::command(const std::string &line)
{
    if (!client_->send(line))
        return false;
    if (line.rfind("post", 0) == 0)
        ++posts_sent_;
    const size_t mine = ++sent_commands_;
    if (!pump_until([&] { return tally_.oks + tally_.errors >= mine; }))
        return false;
    // Replies come in order, so when they number ours, the last one is ours.
    return tally_.oks + tally_.errors == mine && tally_.last_reply_ok;
}

bool Session::send_many(const std::string &line, size_t n)
{
    std::string chunk;
    while (n > 0) {
        const size_t count = std::min({n, kChunkCommands, rig::protocol::kReportsQueuedMax});
        const Tally &t = tally_;
        if (!pump_until([&] {
                const size_t unread =
                    posts_sent_ - (t.served_data + t.served_error + t.served_empty);
                return sent_commands_ - (t.oks + t.errors) + count <= kWindowCommands &&
                       unread + count <= rig::protocol::kReportsQueuedMax;
            }))
            return false;
        chunk.clear();
        for (size_t i = 0; i < count; ++i) {
            if (i > 0)
                chunk += '\n';
            chunk += line;
        }
        if (!client_->send(chunk))
            return false;
        sent_commands_ += count;
        posts_sent_ += count;
        n -= count;
    }
    return true;
}

bool Session::zeros(size_t n)
{
    const size_t target = tally_.reports_handled() + n;
    if (!send_many("post 0\\n", n))
        return false;
    // A slow watchdog is fine as long as it keeps handling reports.
    for (;;) {
        const size_t before = tally_.reports_handled();
        if (pump_until([&] { return tally_.reports_handled() >= target; }))
            return true;
        if (tally_.reports_handled() == before)
            return false;
    }
}

bool Session::restart(bool restart_services, size_t services)
{
    if (restart_services && !command("restart-services"))
        return false;
    const size_t before = tally_.restarts_done;
    if (!client_->send("post 1\\n"))
        return false;
    ++sent_commands_;
    ++posts_sent_;
    // killall does not wait for its service to end, so the ends may come after the last command.
    Tally &t = tally_;
    const bool finished = pump_until(
        [&] {
            return t.restarts_done > before && t.restart_services_ended >= services &&
                   t.restart_voice_started >= 1;
        },
        15000);
    t.restart_open = false;
    if (finished && t.restart_services_ended == services && t.restart_voice_started == 1)
        ++t.restarts_complete;
    // Counted as done even when not complete, so the next one is not blamed for it.
    if (t.restarts_done == before)
        ++t.restarts_done;
    return finished;
}

} // namespace bench
