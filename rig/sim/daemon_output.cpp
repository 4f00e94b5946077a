// SPDX-License-Identifier: BSD-3-Clause
#include "daemon_output.h"

#include "protocol/escape.h"
#include "protocol/events.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace modem_sim {

namespace {

void drain_pipe(OutputPipe &pipe, const std::string &kind)
{
    if (pipe.fd < 0)
        return;
    char data[4096];
    for (;;) {
        const ssize_t n = read(pipe.fd, data, sizeof data);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0) {
            if (!pipe.lines.partial.empty())
                emit(kind + "-partial", esc_text(pipe.lines.partial));
            pipe.lines.partial.clear();
            close(pipe.fd);
            pipe.fd = -1;
            return;
        }
        for (const std::string &line : take_lines(pipe.lines, data, static_cast<size_t>(n)))
            emit(kind, esc_text(line));
    }
}

} // namespace

void drain_daemon_output(DaemonOutput &output)
{
    drain_pipe(output.out, "stdout");
    drain_pipe(output.err, "stderr");
}

} // namespace modem_sim
