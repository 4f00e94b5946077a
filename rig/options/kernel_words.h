// SPDX-License-Identifier: BSD-3-Clause
// The booted device's options on its kernel command line, as modem.NAME=VALUE words (a bare
// modem.NAME is the value "1"): modem-device writes them and the guest's agent reads them back,
// both from the one table in kernel_words.cpp. Of several words of one name the first counts.
#pragma once

#include "options.h"

#include <string>
#include <string_view>
#include <vector>

namespace rig::options {

// The booted device's own option that the table carries as modem.init.
inline constexpr char kInitOption[] = "--init";

// What the host tells the guest at boot.
struct GuestBoot {
    Options options;         // the device's options; those of the table reach the guest
    std::string frame_token; // starts each of the agent's events on the console
    bool hold = false;       // the agent waits for the host's go where the machine is saved
};

// BOOT's words, space-separated, in the table's order; an option the guest is to take at its
// default has none (modem.init is always written).
std::string kernel_words(const GuestBoot &boot);

// Sets BOOT from the words of CMDLINE, leaving an option without a word as it is; a word whose
// value its option does not take leaves it so too, with a line for it in PROBLEMS.
void read_kernel_words(std::string_view cmdline, GuestBoot &boot,
                       std::vector<std::string> &problems);

} // namespace rig::options
