// SPDX-License-Identifier: BSD-3-Clause
// The daemon's system calls per report with nothing around them: fixed trace texts, a fixed kernel
// log record, no formatting. What the simulator serves this at is its own ceiling, and what it
// costs per report is the least any watcher pays here.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Built by scripts/bench outside the build tree, so the header is found from here.
#include "../tests/daemon_output.h"

namespace {

namespace out = daemon_output;

constexpr size_t line_size = 256;

void say(int fd, const char *text)
{
    [[maybe_unused]] const ssize_t written = write(fd, text, strlen(text));
}

// Whether a text of snprintf's length fitted in a line.
bool fits(int length)
{
    return length > 0 && static_cast<size_t>(length) < line_size;
}

// One trace line as the daemon writes it, at a made-up source line.
bool trace_text(char (&line)[line_size], const char *function, int source_line, const char *message)
{
    return fits(snprintf(line, line_size, "%s%s%s%d%s%s\n", out::trace_func, function,
                         out::trace_line, source_line, out::trace_message, message));
}

} // namespace

int main()
{
    // The texts of a "0" report, made once: per report only the calls remain.
    char now_to_read[line_size];
    char got_buffer[line_size];
    char resart[line_size];
    char record[line_size];
    char buffer_message[line_size];
    char resart_message[line_size];
    if (!fits(snprintf(buffer_message, line_size, "%s0\n%s2", out::got_buffer, out::read_size)) ||
        !fits(snprintf(resart_message, line_size, "%s0", out::resart)) ||
        !fits(snprintf(record, line_size, "%s0\n", out::kmsg_record_prefix)) ||
        !trace_text(now_to_read, out::watcher, 1, out::now_to_read) ||
        !trace_text(got_buffer, out::watcher, 2, buffer_message) ||
        !trace_text(resart, out::recovery, 3, resart_message)) {
        say(STDERR_FILENO, "trivial-reader: a text does not fit its line\n");
        return 1;
    }
    const int fd = open(out::state_attribute, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char text[10];
    for (;;) {
        lseek(fd, 0, SEEK_SET);
        say(STDERR_FILENO, now_to_read);
        if (read(fd, text, sizeof text) < 0)
            continue;
        say(STDERR_FILENO, got_buffer);
        const int kmsg = open("/dev/kmsg", O_WRONLY | O_NOCTTY);
        if (kmsg >= 0) {
            say(kmsg, record);
            close(kmsg);
        }
        say(STDERR_FILENO, resart);
    }
}
