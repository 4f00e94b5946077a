// SPDX-License-Identifier: BSD-3-Clause
// A device's commands in the order they came: each answered before the next is carried out,
// so that one answered later (restart-services, run) holds back the rest until it is.
#pragma once

#include "dispatch.h"
#include "lines.h"

#include <deque>
#include <functional>

namespace rig::protocol {

struct CommandQueue {
    LineBuffer input;
    std::deque<CommandLine> lines;
    bool typed = false;   // --interactive: lines are typed words (typed.h)
    bool waiting = false; // the last command's answer is still to come
    bool quit = false;    // quit was carried out: nothing after it is
};

using ReplyFn = std::function<void(const OutEvent &reply)>;

// Queues the lines DATA completes.
void queue_input(CommandQueue &queue, const char *data, size_t size);

// Carries out the queued commands in order, writing each answer with REPLY, until one is
// answered later or quit is done.
void run_commands(CommandQueue &queue, const DeviceTraits &traits, const Backend &backend,
                  const ReplyFn &reply);

// True when every command queued has been answered.
bool all_answered(const CommandQueue &queue);

} // namespace rig::protocol
