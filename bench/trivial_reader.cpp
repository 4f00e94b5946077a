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

constexpr size_t kLineSize = 256;

void say(int fd, const char *text)
{
    [[maybe_unused]] const ssize_t written = write(fd, text, strlen(text));
}

// The texts one after another in line; false if they do not fit. No stdio, so that the reader
// touches no more memory than its loop needs.
template <typename... Texts> bool join(char (&line)[kLineSize], Texts... texts)
{
    const char *parts[] = {texts...};
    size_t used = 0;
    for (const char *part : parts) {
        const size_t length = strlen(part);
        if (used + length >= kLineSize)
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
    char now_to_read[kLineSize];
    char got_buffer[kLineSize];
    char resart[kLineSize];
    char record[kLineSize];
    if (!join(now_to_read, out::kTraceFunc, out::kWatcher, out::kTraceLine, "1", out::kTraceMessage,
              out::kNowToRead, "\n") ||
        !join(got_buffer, out::kTraceFunc, out::kWatcher, out::kTraceLine, "2", out::kTraceMessage,
              out::kGotBuffer, "0\n", out::kReadSize, "2\n") ||
        !join(resart, out::kTraceFunc, out::kRecovery, out::kTraceLine, "3", out::kTraceMessage,
              out::kResart, "0\n") ||
        !join(record, out::kKmsgRecordPrefix, "0\n")) {
        say(STDERR_FILENO, "trivial-reader: a text does not fit its line\n");
        return 1;
    }
    const int fd = open(out::kStateAttribute, O_RDONLY | O_CLOEXEC);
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
