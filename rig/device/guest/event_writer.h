// SPDX-License-Identifier: BSD-3-Clause
// The guest agent's output: events on the console, one write each.
#pragma once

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

void reply_ok(const std::string &detail);
void reply_error(const std::string &message);

// "what: strerror(errno)".
std::string errno_text(const std::string &what);

} // namespace rig::device
