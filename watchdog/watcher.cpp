// SPDX-License-Identifier: BSD-3-Clause
#include "watcher.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>

#include "recovery.h"
#include "trace.h"

namespace {

constexpr const char *state_attribute_path = "/sys/class/remoteproc/remoteproc0/tavo_state";
constexpr size_t state_read_size = 10;

} // namespace

int watcher_parse_restart_value(const char *text)
{
    // strtol saturates where atoi would overflow, so a huge report still reads as a restart.
    const long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Its name and messages are printed in every trace line: they keep their spelling.
void *tavirel_monitor_modem_reset_process(void * /*unused*/)
{
    // Close-on-exec: the recovery commands and the services they start must not hold it.
    const int fd = open(state_attribute_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        trace_linef(" open read device %s failed\n", state_attribute_path);
        return nullptr;
    }

    for (;;) {
        // Cleared every pass and one byte longer than a read, so the text is always terminated.
        std::array<char, state_read_size + 1> text{};
        // The driver serves each report from the start of the attribute.
        lseek(fd, 0, SEEK_SET);
        trace_line(" now to read \n");
        const ssize_t read_size = read(fd, text.data(), state_read_size);
        trace_linef(" get  buffer = %s, read_size: %d\n", text.data(), static_cast<int>(read_size));
        tavrel_process_modem_reset(watcher_parse_restart_value(text.data()));
    }
}
