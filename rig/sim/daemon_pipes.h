// SPDX-License-Identifier: BSD-3-Clause
// The daemon's standard output and error, shared with its children, as stdout/stderr events.
#pragma once

#include "protocol/lines.h"

namespace rig::sim {

using namespace protocol;

struct OutputPipe {
    int fd = -1; // read end, non-blocking; -1 once closed
    LineBuffer lines;
};

struct DaemonPipes {
    OutputPipe out;
    OutputPipe err;
};

// Emits every complete line waiting in both pipes, and a closed pipe's unterminated last line.
void drain_daemon_pipes(DaemonPipes &output);

} // namespace rig::sim
