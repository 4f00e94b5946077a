// SPDX-License-Identifier: BSD-3-Clause
// The booted device's machines of one test program: each saved at the guest's hold
// (modem-device --save-machine) the first time a set of device options asks for it, and every
// start with those options made from it (--machine): the machine a boot gives at the hold, so a
// start costs no boot. They live in a directory of the program's own, removed at its end and
// when a signal ends it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"

namespace saved_machines {

struct Machine {
    std::string dir;
    bool saved = false;
    bool skipped = false; // the device cannot run on this machine: a boot says why
    std::string why;      // when not saved
};

// A global test environment: its directory is made before the first case, and removed, with
// a failure if it cannot be, after the last.
class SavedMachines : public testing::Environment {
  public:
    // DEVICE is modem-device, DAEMON the daemon's command line after "--"; NAME names the
    // directory; TIMEOUT bounds each save.
    SavedMachines(std::string device, std::vector<std::string> daemon, std::string name,
                  rig::client::Timeout timeout);
    void SetUp() override;
    void TearDown() override;

    // The machine saved with OPTIONS (the device's options, without the daemon), saved now at
    // the first ask; from any thread, each set of options saved once.
    const Machine &machine_for(const std::vector<std::string> &options);
    // The options that start the device with OPTIONS from its saved machine. Where it could not
    // be saved, OPTIONS themselves, which boot it, and the case fails; unless the device cannot
    // run on this machine, which the boot says, for the case to skip.
    std::vector<std::string> start_options(const std::vector<std::string> &options);

  private:
    struct Slot {
        std::once_flag saving;
        Machine machine;
    };
    const std::string device_;
    const std::vector<std::string> daemon_;
    const std::string name_;
    const rig::client::Timeout timeout_;
    std::string root_;
    std::mutex lock_;
    std::map<std::vector<std::string>, std::unique_ptr<Slot>> slots_;
};

// OPTIONS with the option that starts the device from MACHINE.
std::vector<std::string> started_from(const Machine &machine, std::vector<std::string> options);

} // namespace saved_machines
