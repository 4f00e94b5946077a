// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's events on the booted device's console, among the daemon's own lines: each
// is the frame byte, a token the host chose for this boot, the event's text and a newline. The
// daemon writes to the same console, and may write the frame byte (a report it traces can hold
// any byte), but not the token, which it is never given: so no line of its can pass for an
// event.
#pragma once

#include "protocol/out_event.h"

#include <cstddef>
#include <string>
#include <vector>

namespace rig::device {

inline constexpr char kFrameByte = '\x1e';

// A fresh token for one boot: hex digits from the kernel's random source; "" on failure.
std::string new_frame_token();

// The guest's form of an event on the console.
std::string framed_event(const std::string &token, const protocol::OutEvent &event);

struct ConsoleItem {
    bool event;       // an agent event ("kind payload"), or a line of the console
    std::string text; // without the frame, the newline and a "\r" before it
};

struct ConsoleSplitter {
    std::string token;
    std::string line;
    std::string frame;
    bool in_frame = false;
};

// Feeds console bytes; returns the events and lines they completed, in stream order.
std::vector<ConsoleItem> split_console(ConsoleSplitter &splitter, const char *data, size_t size);

} // namespace rig::device
