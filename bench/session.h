// SPDX-License-Identifier: BSD-3-Clause
// Drives a watchdog (the daemon, a floor or a shell peer) on the simulated device, its books kept
// in a tally as the events arrive.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "daemon_output.h"
#include "tally.h"

namespace bench {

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
        return tally_.daemon_pid;
    }
    pid_t sim_pid() const
    {
        return client_->pid();
    }
    rig::client::DeviceClient &client()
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
    // Queues n copies of one post command, pipelined within the simulator's input pipe and the
    // reports a device keeps unread.
    bool send_many(const std::string &line, size_t n);
    // Posts n "0\n" reports and waits until the watchdog has handled every one.
    bool zeros(size_t n);
    // One restart report ("1\n"), waiting until the recovery finished; services: how many
    // stand-ins are running to be ended, refreshed first when restart_services.
    bool restart(bool restart_services, size_t services = daemon_output::kKilledServiceCount);

  private:
    std::unique_ptr<rig::client::DeviceClient> client_;
    Tally tally_;
    size_t next_ = 0;
    size_t sent_commands_ = 0;
    size_t posts_sent_ = 0; // post, post-error and post-empty commands sent
};

} // namespace bench
