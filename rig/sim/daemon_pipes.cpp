// SPDX-License-Identifier: BSD-3-Clause
#include "daemon_pipes.h"

#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace rig::sim {

using namespace protocol;

namespace {

void drain_pipe(OutputPipe &pipe, const std::string &kind)
{
    if (pipe.fd < 0)
        return;
    char data[4096];
    ssize_t n = 0;
    while ((n = read(pipe.fd, data, sizeof data)) > 0 || (n < 0 && errno == EINTR))
        for (const std::string &line :
             take_lines(pipe.lines, data, n > 0 ? static_cast<size_t>(n) : 0))
            emit(kind, esc_text(line));
    // Nothing more for now; the writers may write again.
    if (n < 0)
        return;
    if (!pipe.lines.partial.empty())
        emit(kind + kind::kPartial, esc_text(pipe.lines.partial));
    pipe.lines.partial.clear();
    close(pipe.fd);
    pipe.fd = -1;
}

} // namespace

void drain_daemon_pipes(DaemonPipes &output)
{
    drain_pipe(output.out, kind::kStdout);
    drain_pipe(output.err, kind::kStderr);
}

} // namespace rig::sim
