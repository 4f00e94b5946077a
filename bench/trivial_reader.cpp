// SPDX-License-Identifier: BSD-3-Clause
// The daemon's system calls per report with nothing around them: fixed trace texts, a fixed kernel
// log record, no formatting. What the simulator serves this at is its own ceiling, and what it
// costs per report is the least any watcher pays here.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

void say(int fd, const char *text)
{
    [[maybe_unused]] const ssize_t written = write(fd, text, strlen(text));
}

} // namespace

int main()
{
    const int fd = open("/sys/class/remoteproc/remoteproc0/tavo_state", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char text[10];
    for (;;) {
        lseek(fd, 0, SEEK_SET);
        say(STDERR_FILENO, "func: tavirel_monitor_modem_reset_process, line: 1,  now to read \n");
        if (read(fd, text, sizeof text) < 0)
            continue;
        say(STDERR_FILENO, "func: tavirel_monitor_modem_reset_process, line: 2,  get  buffer = 0\n"
                           ", read_size: 2\n");
        const int kmsg = open("/dev/kmsg", O_WRONLY | O_NOCTTY);
        if (kmsg >= 0) {
            say(kmsg, "[tavrel_process_modem_reset]modem restart,ap will kill some "
                      "process,restart=0\n");
            close(kmsg);
        }
        say(STDERR_FILENO, "func: tavrel_process_modem_reset, line: 3,  resart: 0\n");
    }
}
