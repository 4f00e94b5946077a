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

void run_commands(CommandQueue &queue, const DeviceTraits &traits, const Backend &backend,
                  const ReplyFn &reply)
{
    while (!queue.waiting && !queue.quit && !queue.lines.empty()) {
        const CommandLine line = std::move(queue.lines.front());
        queue.lines.pop_front();
        if (line.too_long) {
            reply(error_event(kCommandTooLong));
            continue;
        }
        const std::string command = queue.typed ? typed_command(line.text) : line.text;
        const std::optional<OutEvent> answer = dispatch(command, traits, backend);
        if (!answer) {
            // Nothing here clears this flag; the lines behind stay queued until the caller does.
            queue.waiting = true;
            continue;
        }
        reply(*answer);
        // An error, or an ok for another verb, leaves the loop running.
        queue.quit = answer->kind == kind::kOk && answer->payload == command_spec(Verb::Quit).word;
    }
}

bool all_answered(const CommandQueue &queue)
{
    return !queue.waiting && (queue.quit || queue.lines.empty());
}

} // namespace rig::protocol
