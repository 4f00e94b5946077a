// SPDX-License-Identifier: BSD-3-Clause
#include "command_queue.h"

#include "event_kinds.h"
#include "typed.h"

namespace rig::protocol {

// Splits raw input into stored command lines and answers them one at a time from the front.
// queue_input only stores, so run_commands has to follow it, and has to be called again once the
// caller has cleared waiting.
void queue_input(CommandQueue &queue, const char *data, size_t size)
{
    for (CommandLine &line : take_command_lines(queue.input, data, size))
        queue.lines.push_back(std::move(line));
}

namespace {

bool is_quit_answer(const OutEvent &answer)
{
    return answer.kind == kind::kOk && answer.payload == command_spec(Verb::Quit).word;
}

} // namespace

void run_commands(CommandQueue &queue, const DeviceTraits &traits, const Backend &backend,
                  const ReplyFn &reply)
{
    run_commands(
        queue, [&](const std::string &command) { return dispatch(command, traits, backend); },
        reply);
}

void run_commands(CommandQueue &queue, const CarryOutFn &carry_out, const ReplyFn &reply)
{
    while (!queue.waiting && !queue.quit && !queue.lines.empty()) {
        const CommandLine line = std::move(queue.lines.front());
        queue.lines.pop_front();
        if (line.too_long) {
            reply(error_event(kCommandTooLong));
            continue;
        }
        const std::string command = queue.typed ? typed_command(line.text) : line.text;
        const std::optional<OutEvent> answer = carry_out(command);
        if (!answer) {
            queue.waiting = true;
            continue;
        }
        reply(*answer);
        queue.quit = is_quit_answer(*answer);
    }
}

void take_later_answer(CommandQueue &queue, const OutEvent &answer)
{
    queue.waiting = false;
    queue.quit = is_quit_answer(answer);
}

bool all_answered(const CommandQueue &queue)
{
    return !queue.waiting && (queue.quit || queue.lines.empty());
}

std::string end_of_commands(const CommandQueue &queue, bool input_open)
{
    if (queue.quit)
        return "quit";
    return !input_open && all_answered(queue) ? "stdin closed" : "";
}

} // namespace rig::protocol
