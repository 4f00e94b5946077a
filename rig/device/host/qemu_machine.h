// SPDX-License-Identifier: BSD-3-Clause
// The one aarch64 machine every boot of the device runs on, and the one way it is started: qemu
// dies with the process that started it, and nothing it boots from is on disk.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace rig::device {

constexpr const char *kQemu = "qemu-system-aarch64";
constexpr int kDefaultMemoryMb = 256;
// The kernel's arguments every boot starts with: the console, the initramfs's /init, and a
// reboot at once on a panic, which -no-reboot makes qemu's end rather than a hung guest.
constexpr const char *kBootArgs = "console=ttyAMA0 rdinit=/init panic=-1";

struct Machine {
    std::string kernel;
    int initrd = -1; // a descriptor qemu inherits and opens as /proc/self/fd/N
    int memory_mb = kDefaultMemoryMb;
    int cpus = 1;
    std::string append; // the kernel's command line
    // Devices and options on top of the machine: its console, serial ports, clock.
    std::vector<std::string> extra;
    std::vector<int> inherited; // descriptors extra names by number, besides the initrd
};

// Where qemu's standard output goes; its standard input is always /dev/null.
enum class QemuStdout { Null, Inherited };

// The whole qemu command line for machine.
std::vector<std::string> qemu_command(const Machine &machine);

// Starts qemu on machine, SIGKILLed when the calling thread ends (the callers are single-
// threaded, so that is when the process ends). Returns its pid, or -1 after one line tagged
// with tag on standard error.
pid_t spawn_qemu(const char *tag, const Machine &machine, QemuStdout out);

} // namespace rig::device
