// SPDX-License-Identifier: BSD-3-Clause
// The daemon's system calls per report with nothing around them: fixed trace texts, a fixed kernel
// log record, no formatting. What the simulator serves this at is its own ceiling, and what it
// costs per report is the least any watcher pays here.
#include <fcntl.h>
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

// The texts one after another in line; false if they do not fit. No stdio, so that the reader
// touches no more memory than its loop needs.
template <typename... Texts> bool join(char (&line)[line_size], Texts... texts)
{
    const char *parts[] = {texts...};
    size_t used = 0;
    for (const char *part : parts) {
        const size_t length = strlen(part);
        if (used + length >= line_size)
            return false;
        memcpy(line + used, part, length);
        used += length;
    }
    line[used] = '\0';
    return true;
}

} // namespace

int main()
{
    // The texts of a "0" report, made once: per report only the calls remain. The source lines
    // are made up.
    char now_to_read[line_size];
    char got_buffer[line_size];
    char resart[line_size];
    char record[line_size];
    if (!join(now_to_read, out::trace_func, out::watcher, out::trace_line, "1", out::trace_message,
              out::now_to_read, "\n") ||
        !join(got_buffer, out::trace_func, out::watcher, out::trace_line, "2", out::trace_message,
              out::got_buffer, "0\n", out::read_size, "2\n") ||
        !join(resart, out::trace_func, out::recovery, out::trace_line, "3", out::trace_message,
              out::resart, "0\n") ||
        !join(record, out::kmsg_record_prefix, "0\n")) {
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
