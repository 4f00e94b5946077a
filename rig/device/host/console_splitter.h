// SPDX-License-Identifier: BSD-3-Clause
// The guest's serial console, split into the agent's framed events and everything else.
#pragma once

#include "protocol/out_event.h"

#include <string>
#include <vector>

namespace modem_device {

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
