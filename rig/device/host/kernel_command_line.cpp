// SPDX-License-Identifier: BSD-3-Clause
#include "kernel_command_line.h"

#include "options/kernel_words.h"
#include "qemu_machine.h"

namespace rig::device {

std::string kernel_command_line(const options::Options &opts, const std::string &frame_token,
                                bool hold)
{
    // loglevel=1 keeps the kernel's own messages off the console that carries the traces.
    return std::string(kBootArgs) + " loglevel=1 " +
           options::kernel_words(options::GuestBoot{opts, frame_token, hold});
}

} // namespace rig::device
