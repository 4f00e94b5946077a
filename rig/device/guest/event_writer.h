// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's output: events on the console, one write each.
#pragma once

#include "protocol/command_queue.h"
#include "translate.h"

#include <string>
#include <vector>

namespace rig::device {

// Opens /dev/console for the events, each framed with TOKEN; false (with a stderr line) when
// it cannot.
bool open_console(const std::string &token);

void emit(const Event &event);
// Events that must stay next to each other in the stream, such as a kernel log record's level
// and text.
void emit(const std::vector<Event> &events);
void emit(const char *kind, const std::string &payload);

// The agent's own failures go into the stream as notes, where the host sees them in order.
void note(const std::string &what);

// The answers that come later release the commands after them in QUEUE, the control port's.
void answer_later_into(protocol::CommandQueue &queue);
// The answer to the command carried out earlier, whose answer had to wait: told, and the
// commands after it released.
void answer_later(const protocol::OutEvent &answer);

// "what: strerror(errno)".
std::string errno_text(const std::string &what);

} // namespace rig::device
