// SPDX-License-Identifier: BSD-3-Clause
// A backend that does at once what its device does and notes each call, for the dispatcher's
// tables. It supplies what the command table says the device does, nothing more.
#pragma once

#include "protocol/dispatch.h"

#include <string>
#include <vector>

namespace rig::protocol {

struct FakeDevice {
    std::vector<std::string> calls; // "post data 2", "signal 15", ...
    size_t queued = 0;              // reports_queued's answer
    Backend backend;
};

// What the fake notes for COMMAND, and how it answers: restart-services and run later, as the
// devices do; counts are "0".
inline Outcome fake_outcome(const Command &command, std::vector<std::string> &calls)
{
    const std::string word = command.spec->word;
    switch (command.spec->verb) {
    case Verb::Post:
        calls.push_back("post data " + std::to_string(command.bytes.size()));
        break;
    case Verb::PostError:
    case Verb::Signal:
        calls.push_back(word + " " + std::to_string(command.number));
        break;
    case Verb::Kmsg:
        calls.push_back("kmsg " + command.word);
        break;
    case Verb::Run:
        calls.push_back("run " + command.bytes);
        return Outcome::later();
    case Verb::RestartServices:
        calls.push_back(word);
        return Outcome::later();
    case Verb::Waiting:
    case Verb::Queued:
        calls.push_back(word);
        return Outcome::done("0");
    case Verb::Ping:
        break;
    default:
        calls.push_back(word);
        break;
    }
    return Outcome::done();
}

inline void make_fake_backend(FakeDevice &device, const DeviceTraits &traits)
{
    for (const CommandSpec *spec = commands_begin(); spec != commands_end(); ++spec) {
        if (cannot_reason(spec->verb, traits.id) == nullptr)
            device.backend.handlers[spec->verb] = [&device](const Command &command) {
                return fake_outcome(command, device.calls);
            };
    }
    device.backend.reports_queued = [&device] { return device.queued; };
}

// The reply as a line ("ok post 2"), or "" when the device answers later.
inline std::string reply_line(std::string_view command, const DeviceTraits &traits,
                              const Backend &backend)
{
    const std::optional<OutEvent> reply = dispatch(command, traits, backend);
    return reply ? event_text(*reply) : "";
}

} // namespace rig::protocol
