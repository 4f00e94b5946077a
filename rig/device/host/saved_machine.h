// SPDX-License-Identifier: BSD-3-Clause
// A booted device saved at the guest's hold (hold.h), before the services start, and each later
// session started from it: the same machine a boot gives at that point, without the boot's
// seconds. A machine's directory holds qemu's state, the initramfs, kernel command line and
// number of CPUs it booted with, and what its console said before the hold.
#pragma once

#include "device/console/console_frame.h"

#include <string>
#include <vector>

namespace rig::device {

struct SavedMachine {
    std::string append;               // its kernel command line, frame token and hold included
    std::string cpus;                 // --cpus, which qemu's state holds and the guest is not told
    std::vector<ConsoleItem> console; // what its console said before the hold, in order
    int state = -1;                   // qemu's state, open for reading
};

// Makes DIR, which must not exist yet, and opens its state file for qemu to write; -1 after a
// line on stderr.
int create_machine_dir(const std::string &dir);

// Hands qemu, through its monitor, the state file STATE to write its machine to, then has it
// end; false after a line on stderr.
bool save_state(int monitor, int state);

// Writes the rest of DIR, its kernel command line last (what marks a whole machine); false after
// a line on stderr.
bool write_machine(const std::string &dir, const std::string &initrd, const SavedMachine &machine);

// Reads DIR's machine, which must have been saved from the same initramfs INITRD (base image and
// daemon); false after a line on stderr.
bool read_machine(const std::string &dir, const std::string &initrd, SavedMachine &machine);

// The frame token a kernel command line hands the guest; "" without one.
std::string frame_token_of(const std::string &append);

} // namespace rig::device
