// SPDX-License-Identifier: BSD-3-Clause
#include "saved_machines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "removed_on_signal.h"

namespace saved_machines {

SavedMachines::SavedMachines(std::string device, std::vector<std::string> daemon, std::string name,
                             rig::client::Timeout timeout)
    : device_(std::move(device)), daemon_(std::move(daemon)), name_(std::move(name)),
      timeout_(timeout)
{
}

void SavedMachines::SetUp()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name_ + ".XXXXXX";
    ASSERT_NE(mkdtemp(root.data()), nullptr) << root << ": " << std::strerror(errno);
    root_ = root;
    removed_on_signal::remember(root_);
}

void SavedMachines::TearDown()
{
    if (root_.empty())
        return;
    std::error_code removing;
    std::filesystem::remove_all(root_, removing);
    removed_on_signal::forget(root_);
    EXPECT_FALSE(removing) << root_ << ": " << removing.message();
}

const Machine &SavedMachines::machine_for(const std::vector<std::string> &options)
{
    Slot *slot = nullptr;
    {
        const std::lock_guard<std::mutex> held(lock_);
        std::unique_ptr<Slot> &found = slots_[options];
        if (!found) {
            found = std::make_unique<Slot>();
            found->machine.dir = root_ + "/" + std::to_string(slots_.size());
        }
        slot = found.get();
    }
    std::call_once(slot->saving, [&] {
        Machine &machine = slot->machine;
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--save-machine=" + machine.dir, "--"});
        args.insert(args.end(), daemon_.begin(), daemon_.end());
        // It exits at the hold, never ready.
        rig::client::DeviceClient saver(device_, args, rig::client::Timeout(0));
        const int status = saver.finish(timeout_);
        machine.saved = status == 0;
        machine.skipped = saver.skipped();
        if (!machine.saved)
            machine.why = "exit " + std::to_string(status) + ": " + saver.device_stderr();
    });
    return slot->machine;
}

std::vector<std::string> SavedMachines::start_options(const std::vector<std::string> &options)
{
    const Machine &machine = machine_for(options);
    if (machine.saved)
        return started_from(machine, options);
    if (!machine.skipped)
        ADD_FAILURE() << "the machine could not be saved: " << machine.why;
    return options;
}

std::vector<std::string> started_from(const Machine &machine, std::vector<std::string> options)
{
    options.push_back("--machine=" + machine.dir);
    return options;
}

} // namespace saved_machines
