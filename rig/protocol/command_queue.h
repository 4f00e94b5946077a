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
// Carries out one command line: its answer, or nothing when it comes later.
using CarryOutFn = std::function<std::optional<OutEvent>(const std::string &command)>;

// Queues the lines DATA completes.
void queue_input(CommandQueue &queue, const char *data, size_t size);

// Carries out the queued commands in order, writing each answer with REPLY, until one is
// answered later or quit is done.
void run_commands(CommandQueue &queue, const DeviceTraits &traits, const Backend &backend,
                  const ReplyFn &reply);
// The same with CARRY_OUT in place of the device's backend: a host that forwards commands.
void run_commands(CommandQueue &queue, const CarryOutFn &carry_out, const ReplyFn &reply);

// Takes the answer to the command carried out later; the next ones can then be carried out.
void take_later_answer(CommandQueue &queue, const OutEvent &answer);

// True when every command queued has been answered.
bool all_answered(const CommandQueue &queue);

// Why the device tears down now: "quit" once quit is answered, "stdin closed" once stdin
// (INPUT_OPEN false) has ended and every command read before it is answered; "" for not yet.
std::string end_of_commands(const CommandQueue &queue, bool input_open);

} // namespace rig::protocol
