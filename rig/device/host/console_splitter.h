// SPDX-License-Identifier: BSD-3-Clause
// The guest's serial console, split into the agent's framed events and everything else.
#pragma once

#include <string>
#include <vector>

namespace modem_device {

// The agent starts each event with this byte and ends it with a newline; nothing else on the
// console writes it, so an event may even arrive in the middle of another program's line.
constexpr char kFrameStart = '\x1e';

struct ConsoleItem {
    bool event;       // an agent event ("kind payload"), or a line of the console
    std::string text; // without the frame byte, the newline and a "\r" before it
};

struct ConsoleSplitter {
    std::string line;
    std::string frame;
    bool in_frame = false;
};

// Feeds console bytes; returns the events and lines they completed, in stream order.
std::vector<ConsoleItem> split_console(ConsoleSplitter &splitter, const char *data, size_t size);

} // namespace modem_device
